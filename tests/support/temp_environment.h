#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <optional>

namespace tolvane::test {

// A temporary home for one test: HOME and the XDG folders point into a fresh directory, and the
// previous values come back when the object is destroyed.
class TempEnvironment {
 public:
  TempEnvironment();
  ~TempEnvironment();

  QString root() const { return dir_.path(); }
  QString configHome() const { return root() + "/config"; }
  QString dataHome() const { return root() + "/data"; }

  // Sets a variable for the lifetime of this object; nullopt unsets it.
  void set(const char* name, const std::optional<QByteArray>& value);

 private:
  QTemporaryDir dir_;
  std::map<QByteArray, std::optional<QByteArray>> saved_;
};

// A runtime folder (XDG_RUNTIME_DIR) of the test program's own while the environment names none,
// removed with the object: Qt and the sound client library otherwise make folders of their own
// in the temporary folder (runtime-<user>, pulse-XXXXXXXXXXXX) and leave them there.
class PrivateRuntimeFolder {
 public:
  PrivateRuntimeFolder();
  ~PrivateRuntimeFolder();

 private:
  std::optional<QTemporaryDir> dir_;
};

}  // namespace tolvane::test
