#pragma once

#include <QDateTime>
#include <QList>
#include <QUuid>

#include <gtest/gtest.h>

#include "cloud/tolvane_api_service.h"
#include "platform/keychain.h"
#include "platform/user_defaults.h"
#include "settings/app_settings.h"
#include "stores/history_entry.h"
#include "stores/usage_stats.h"
#include "stores/user_dictionary.h"
#include "support/temp_environment.h"

namespace tolvane::test {

// A history entry with the given texts, duration and local date.
inline HistoryEntry historyEntry(const QString& text, const QString& rawText, double duration,
                                 const QDateTime& date) {
  return HistoryEntry{QUuid::createUuid(), text, rawText, duration, date};
}

// A temporary home with the three stores of the main window over it.
class UiMainTest : public ::testing::Test {
 protected:
  // Replaces what the statistics store holds, as if it had been saved so.
  void seedStats(const QList<HistoryEntry>& history, double totalDuration, qint64 totalCharacters) {
    auto defaults = UserDefaults::standard();
    defaults->setDouble(QStringLiteral("stats.totalDuration"), totalDuration);
    defaults->setInteger(QStringLiteral("stats.totalCharacters"), totalCharacters);
    defaults->setData(QStringLiteral("stats.history"), *HistoryEntry::encodeList(history));
    stats.loadStats();
  }

  TempEnvironment env;
  MemoryKeychain keychain;
  struct InstalledKeychain {
    explicit InstalledKeychain(Keychain* keychain) { Keychain::setShared(keychain); }
    ~InstalledKeychain() { Keychain::setShared(nullptr); }
  } installedKeychain{&keychain};
  AppSettings settings;
  TolvaneApiService api{settings};
  UsageStats stats{settings, api, UserDefaults::standard()};
  UserDictionary dictionary{settings, api};
};

}  // namespace tolvane::test
