/*
 * Supplies the process-wide MicrophonePermission, which always reports authorised.
 */
#include "microphone_permission.h"

namespace tolvane {

template <>
MicrophonePermission& PlatformService<MicrophonePermission>::systemInstance() {
  static OpenMicrophonePermission permission;
  return permission;
}

}  // namespace tolvane
