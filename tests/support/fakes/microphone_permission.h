#pragma once

#include <functional>

#include "platform/microphone_permission.h"

namespace tolvane::test {

// A microphone permission in whatever state the test says; a request answers at once.
class ScriptedMicrophonePermission : public MicrophonePermission {
 public:
  MicrophoneAuthorization status() override { return state; }
  void requestAccess(std::function<void(bool)> completion) override {
    ++requests;
    completion(grantOnRequest);
  }
  MicrophoneAuthorization state = MicrophoneAuthorization::authorized;
  bool grantOnRequest = true;
  int requests = 0;
};

}  // namespace tolvane::test
