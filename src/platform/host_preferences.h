#pragma once

#include <QString>
#include <QVariant>

#include "platform_service.h"

namespace tolvane {

// Preferences of the desktop itself (not of this application), by application domain and key,
// for the current user on any host.
class HostPreferences : public PlatformService<HostPreferences> {
 public:
  virtual ~HostPreferences() = default;

  // The stored value, or an invalid QVariant when there is none.
  virtual QVariant value(const QString& application, const QString& key) = 0;
  // Stores a value; false when the desktop refuses it (nothing changed then).
  virtual bool setValue(const QString& application, const QString& key, const QVariant& value) = 0;
  // Makes written values take effect.
  virtual void synchronize(const QString& application) = 0;
};

}  // namespace tolvane
