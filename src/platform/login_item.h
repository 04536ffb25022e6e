#pragma once

#include <QString>

#include <optional>

#include "platform_service.h"

namespace tolvane {

// Starting the application when the user logs in.
class LoginItem : public PlatformService<LoginItem> {
 public:
  virtual ~LoginItem() = default;
  // Whether the application can be registered at all; false, with the reason in
  // `errorDescription`, when nothing could ever start it at login (asking again fails the same
  // way).
  virtual bool canRegister(QString& errorDescription) = 0;
  // Each returns false and describes the failure in `errorDescription` when it fails.
  virtual bool registerApp(QString& errorDescription) = 0;
  virtual bool unregisterApp(QString& errorDescription) = 0;
};

// The XDG autostart entry Paths::autostartDir()/tolvane.desktop, starting the running executable.
class AutostartLoginItem : public LoginItem {
 public:
  // `program` is what the entry starts; empty: the running executable.
  explicit AutostartLoginItem(QString program = {});

  bool canRegister(QString& errorDescription) override;
  bool registerApp(QString& errorDescription) override;
  bool unregisterApp(QString& errorDescription) override;

  static QString entryPath();
  // The Exec= value that starts `program` with no arguments, escaped for a desktop entry; nothing
  // when no entry can start it.
  static std::optional<QString> execValue(const QString& program);

 private:
  QString program() const;

  QString program_;
};

}  // namespace tolvane
