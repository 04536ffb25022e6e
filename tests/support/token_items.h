#pragma once

// GLib's headers use "signals" as a name, which Qt defines as a keyword: include them first.
#include <libsecret/secret.h>

#include "settings/app_settings.h"

namespace tolvane::test {

// The sign-in token's items in the keyring, as the Secret Service finds them with `flags` (a
// search that does not unlock never asks the person). The list of SecretItem is the caller's.
inline GList* searchTokenItems(SecretSearchFlags flags) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"),
                      const_cast<char*>(AppSettings::keychainService));
  g_hash_table_insert(attributes, const_cast<char*>("account"),
                      const_cast<char*>(AppSettings::tokenAccount));
  GError* error = nullptr;
  GList* items = secret_service_search_sync(nullptr, nullptr, attributes, flags, nullptr, &error);
  g_hash_table_unref(attributes);
  if (error) g_error_free(error);
  return items;
}

}  // namespace tolvane::test
