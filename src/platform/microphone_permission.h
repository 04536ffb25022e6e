#pragma once

#include <functional>

#include "platform_service.h"

namespace tolvane {

// Whether the application may record the microphone.
enum class MicrophoneAuthorization { notDetermined, restricted, denied, authorized };

class MicrophonePermission : public PlatformService<MicrophonePermission> {
 public:
  virtual ~MicrophonePermission() = default;
  virtual MicrophoneAuthorization status() = 0;
  // Asks the user; `completion` gets the answer, on a thread of the implementation's choosing.
  virtual void requestAccess(std::function<void(bool granted)> completion) = 0;
};

// Linux asks no per-application permission for the microphone: always authorised.
class OpenMicrophonePermission : public MicrophonePermission {
 public:
  MicrophoneAuthorization status() override { return MicrophoneAuthorization::authorized; }
  void requestAccess(std::function<void(bool)> completion) override {
    if (completion) completion(true);
  }
};

}  // namespace tolvane
