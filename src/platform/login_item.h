#pragma once

#include <QString>

#include "platform_service.h"

namespace tolvane {

// Starting the application when the user logs in.
class LoginItem : public PlatformService<LoginItem> {
 public:
  virtual ~LoginItem() = default;
  // Each returns false and describes the failure in `errorDescription` when it fails.
  virtual bool registerApp(QString& errorDescription) = 0;
  virtual bool unregisterApp(QString& errorDescription) = 0;
};

// The XDG autostart entry Paths::autostartDir()/tolvane.desktop, starting the running executable.
class AutostartLoginItem : public LoginItem {
 public:
  bool registerApp(QString& errorDescription) override;
  bool unregisterApp(QString& errorDescription) override;

  static QString entryPath();
  // The Exec= value that starts `program` with no arguments, quoted for a desktop entry.
  static QString execValue(const QString& program);
};

}  // namespace tolvane
