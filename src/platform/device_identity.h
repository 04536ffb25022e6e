#pragma once

#include <QString>

#include <optional>

#include "platform_service.h"

namespace tolvane {

// What identifies this computer: a machine id that stays the same across runs and the
// computer's user-visible name.
class DeviceIdentity : public PlatformService<DeviceIdentity> {
 public:
  virtual ~DeviceIdentity() = default;
  // /etc/machine-id, else /var/lib/dbus/machine-id; absent when neither can be read.
  virtual std::optional<QString> machineId() = 0;
  // The host name; absent when it cannot be had.
  virtual std::optional<QString> hostName() = 0;
};

}  // namespace tolvane
