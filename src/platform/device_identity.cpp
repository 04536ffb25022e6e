/*
 * Reads the machine id from the first of two files whose text is not blank, and the host name
 * through gethostname; one static instance serves as the system DeviceIdentity.
 */
#include "device_identity.h"

#include <QFile>

#include <unistd.h>

#include <climits>

namespace tolvane {
namespace {

class LinuxDeviceIdentity : public DeviceIdentity {
 public:
  std::optional<QString> machineId() override {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
      QFile file(QString::fromLatin1(path));
      if (!file.open(QIODevice::ReadOnly)) continue;
      const QString id = QString::fromUtf8(file.read(256)).trimmed();
      if (!id.isEmpty()) return id;
    }
    return std::nullopt;
  }

  std::optional<QString> hostName() override {
    char name[HOST_NAME_MAX + 1] = {};
    // The zeroed buffer and the byte held back keep the name terminated even when gethostname cuts
    // it short.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
    return QString::fromUtf8(name);
  }
};

}  // namespace

template <>
DeviceIdentity& PlatformService<DeviceIdentity>::systemInstance() {
  static LinuxDeviceIdentity identity;
  return identity;
}

}  // namespace tolvane
