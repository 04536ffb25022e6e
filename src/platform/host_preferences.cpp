#include "host_preferences.h"

namespace tolvane {
namespace {

// The desktops we run on keep no such preferences that we could change: nothing is found and
// every write is refused.
class NoHostPreferences : public HostPreferences {
 public:
  QVariant value(const QString&, const QString&) override { return {}; }
  bool setValue(const QString&, const QString&, const QVariant&) override { return false; }
  void synchronize(const QString&) override {}
};

}  // namespace

template <>
HostPreferences& PlatformService<HostPreferences>::systemInstance() {
  static NoHostPreferences* preferences = new NoHostPreferences;
  return *preferences;
}

}  // namespace tolvane
