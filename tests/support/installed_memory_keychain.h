#pragma once

#include "platform/keychain.h"

namespace tolvane::test {

// An in-memory keychain that becomes the shared keychain as it is made. Declare it before the
// objects that read the keychain when they are made.
struct InstalledMemoryKeychain {
  MemoryKeychain keychain;
  InstalledMemoryKeychain() { Keychain::setShared(&keychain); }
};

}  // namespace tolvane::test
