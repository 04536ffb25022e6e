#include "temp_environment.h"

#include <QDir>

#include "platform/user_defaults.h"

namespace tolvane::test {

TempEnvironment::TempEnvironment() {
  set("HOME", dir_.path().toUtf8());
  set("XDG_CONFIG_HOME", configHome().toUtf8());
  set("XDG_DATA_HOME", dataHome().toUtf8());
  set("XDG_CACHE_HOME", (root() + "/cache").toUtf8());
  QDir().mkpath(configHome());
  QDir().mkpath(dataHome());
}

TempEnvironment::~TempEnvironment() {
  // Saves still on their way belong to this home: written before it goes.
  UserDefaults::flush();
  for (const auto& [name, value] : saved_) {
    if (value) {
      qputenv(name.constData(), *value);
    } else {
      qunsetenv(name.constData());
    }
  }
}

void TempEnvironment::set(const char* name, const std::optional<QByteArray>& value) {
  if (!saved_.count(name)) {
    saved_[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
  }
  if (value) {
    qputenv(name, *value);
  } else {
    qunsetenv(name);
  }
}

PrivateRuntimeFolder::PrivateRuntimeFolder() {
  if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return;
  dir_.emplace();  // made readable by its owner alone, as a runtime folder must be
  if (dir_->isValid()) qputenv("XDG_RUNTIME_DIR", dir_->path().toUtf8());
}

PrivateRuntimeFolder::~PrivateRuntimeFolder() {
  if (dir_ && dir_->isValid()) qunsetenv("XDG_RUNTIME_DIR");
}

}  // namespace tolvane::test
