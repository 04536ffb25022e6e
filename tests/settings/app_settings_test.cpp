/*
 * Checks how AppSettings loads each setting from the fixture's defaults store, suite(), when it is
 * constructed. Missing or wrongly typed entries give defaults and are left in storage as they
 * were, and every setter writes a value that a new AppSettings reads back. Each test seeds the
 * store before building AppSettings, because values are read only at construction. Other tests
 * cover setter side effects: notifications and signals that fire even for a repeated value, and
 * the autostart entry made through LoginItem and finished by flushLaunchAtLogin. The last test
 * checks the folder rules behind isSpeechModelAvailable.
 */
#include "settings/app_settings.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include "platform/login_item.h"
#include "settings/notifications.h"
#include "settings_fixture.h"
#include "support/model_entries.h"

using namespace tolvane;
using nlohmann::json;
using test::SettingsTest;

namespace {

using AppSettingsTest = SettingsTest;

TEST_F(AppSettingsTest, AFreshStoreHoldsTheDefaults) {
  AppSettings settings;
  // The descriptor sits in parentheses so that the comma inside its braces is not taken as a
  // separator between macro arguments.
  EXPECT_EQ(settings.activateHotkey(), (HotkeyDescriptor{63, 0}));
  EXPECT_EQ(settings.recognitionLanguage(), RecognitionLanguage::chineseSimplified);
  EXPECT_EQ(settings.asrModelPath(), "");
  EXPECT_EQ(settings.llmSystemPrompt(), "");
  EXPECT_TRUE(settings.customPromptsCache().isEmpty());
  EXPECT_EQ(settings.llmTimeoutSeconds(), 10.0);
  EXPECT_EQ(settings.writingStyleKey(), "casual");
  EXPECT_FALSE(settings.launchAtLogin());
  EXPECT_EQ(settings.uiLanguage(), "auto");
  EXPECT_EQ(settings.authToken(), "");
  EXPECT_FALSE(settings.isLoggedIn());
  EXPECT_EQ(settings.userId(), "");
  EXPECT_EQ(settings.username(), "");
  EXPECT_EQ(settings.translateHotkey(), (HotkeyDescriptor{58, 0}));
  EXPECT_EQ(settings.translateTargetLanguage(), "English");
  // The file behind the suite must still be absent after all these reads, so reading defaults
  // never creates it.
  EXPECT_FALSE(QFile::exists(suite()->filePath())) << "loading writes nothing";
}

// Each case stores one raw JSON value under a key, builds a new AppSettings and checks the getter.
// A value of the wrong type or with unknown content gives the default, and a value of the right
// type loads. Traced: the string "30" and true both give the 10.0 timeout, while the integer 30
// gives 30.0. For launchAtLogin, 1 is not a boolean and gives false.
TEST_F(AppSettingsTest, StoredValuesThatDoNotLoadGiveDefaultsAndStayStored) {
  struct Case {
    const char* key;
    json stored;
    std::function<void(const AppSettings&)> check;
  };
  // data() encodes raw bytes as a data value. This lets a case tell a data value apart from a
  // plain string that holds the same JSON text.
  const auto data = [](const char* text) { return UserDefaults::encodeData(QByteArray(text)); };
  const std::vector<Case> cases = {
      {"recognitionLanguage", "fr",
       [](auto& s) { EXPECT_EQ(s.recognitionLanguage(), RecognitionLanguage::chineseSimplified); }},
      {"recognitionLanguage", "en",
       [](auto& s) { EXPECT_EQ(s.recognitionLanguage(), RecognitionLanguage::english); }},
      {"llmTimeoutSeconds", "30", [](auto& s) { EXPECT_EQ(s.llmTimeoutSeconds(), 10.0); }},
      {"llmTimeoutSeconds", true, [](auto& s) { EXPECT_EQ(s.llmTimeoutSeconds(), 10.0); }},
      {"llmTimeoutSeconds", 30, [](auto& s) { EXPECT_EQ(s.llmTimeoutSeconds(), 30.0); }},
      {"llmTimeoutSeconds", 2.5, [](auto& s) { EXPECT_EQ(s.llmTimeoutSeconds(), 2.5); }},
      {"launchAtLogin", 1, [](auto& s) { EXPECT_FALSE(s.launchAtLogin()); }},
      {"launchAtLogin", true, [](auto& s) { EXPECT_TRUE(s.launchAtLogin()); }},
      {"asrModelPath", 7, [](auto& s) { EXPECT_EQ(s.asrModelPath(), ""); }},
      {"username", json::array(), [](auto& s) { EXPECT_EQ(s.username(), ""); }},
      {"uiLanguage", "zh-Hans", [](auto& s) { EXPECT_EQ(s.uiLanguage(), "zh-Hans"); }},
      {"activateHotkey", data("not a descriptor"),
       [](auto& s) {
         // Bytes that do not parse as a descriptor give the default hotkey.
         EXPECT_EQ(s.activateHotkey(), (HotkeyDescriptor{63, 0}));
       }},
      {"activateHotkey", R"({"keyCode":49,"modifiers":0})",  // a string, not data
       [](auto& s) {
         // The same JSON stored as a string instead of data is rejected, so only the data form
         // loads.
         EXPECT_EQ(s.activateHotkey(), (HotkeyDescriptor{63, 0}));
       }},
      {"activateHotkey", data(R"({"keyCode":49,"modifiers":1048576})"),
       [](auto& s) {
         // 1048576 is 0x100000, so the stored modifier number comes through unchanged.
         EXPECT_EQ(s.activateHotkey(), (HotkeyDescriptor{49, 0x100000}));
       }},
      {"translateHotkey", data("null"),
       [](auto& s) {
         // Data "null", the form a cleared translate hotkey is written in, loads the default and
         // not "no hotkey".
         EXPECT_EQ(s.translateHotkey(), (HotkeyDescriptor{58, 0}));
       }},
      {"translateHotkey", data(R"({"keyCode":61,"modifiers":0})"),
       [](auto& s) {
         EXPECT_EQ(s.translateHotkey(), (HotkeyDescriptor{61, 0}));
       }},
  };
  for (const auto& c : cases) {
    // One key appears in several cases, so each failure is tagged with both the key and the stored
    // JSON.
    SCOPED_TRACE(std::string(c.key) + " = " + c.stored.dump());
    suite()->setValue(c.key, c.stored);
    AppSettings settings;
    c.check(settings);
    // Loading must neither rewrite nor remove a value it rejected.
    EXPECT_EQ(suite()->value(c.key), c.stored) << "loading leaves the stored value alone";
    // Removing the key keeps each case from seeing the one before it.
    suite()->remove(c.key);
  }
}

// A non-empty writingStyleKey wins. Otherwise aiWritingStyle is used whenever it is present, even
// when it is empty. With neither key present the default is "casual". For example, an absent
// current key and an empty older key load "".
TEST_F(AppSettingsTest, WritingStyleFallsBackToTheOlderKey) {
  struct Case {
    std::optional<const char*> current, older;
    const char* loaded;
  };
  const Case cases[] = {
      {"formal", "casual", "formal"}, {"", "formal", "formal"},
      {std::nullopt, "", ""},         {std::nullopt, "formal", "formal"},
      {"", std::nullopt, "casual"},   {std::nullopt, std::nullopt, "casual"},
  };
  for (const auto& c : cases) {
    auto defaults = suite();
    // Both keys are cleared first so that a case sees only what it sets.
    defaults->remove("writingStyleKey");
    defaults->remove("aiWritingStyle");
    if (c.current) defaults->setString("writingStyleKey", *c.current);
    if (c.older) defaults->setString("aiWritingStyle", *c.older);
    // A temporary AppSettings is built for each case, because the keys are read only at
    // construction.
    EXPECT_EQ(AppSettings().writingStyleKey(), c.loaded)
        << c.current.value_or("(absent)") << " / " << c.older.value_or("(absent)");
  }
}

TEST_F(AppSettingsTest, EveryAssignmentIsReadBackByTheNextStore) {
  {
    // The setters run on a store that is destroyed at the end of this scope, so the checks read
    // only what reached storage.
    AppSettings settings;
    settings.setActivateHotkey({49, ModifierFlag::option});
    settings.setRecognitionLanguage(RecognitionLanguage::english);
    settings.setAsrModelPath("/models/custom");
    settings.setLlmSystemPrompt("be brief");
    // Entries are in the order id, name, prompt text, the same order as the fields of the stored
    // JSON form.
    settings.setCustomPromptsCache({{"7", "Mail", "write a mail"}});
    settings.setLlmTimeoutSeconds(30);
    settings.setWritingStyleKey("formal");
    settings.setUserId("u1");
    settings.setUsername("张三");
    settings.setTranslateHotkey(HotkeyDescriptor{61, 0});
    settings.setTranslateTargetLanguage("Japanese");
  }
  AppSettings next;
  EXPECT_EQ(next.activateHotkey(), (HotkeyDescriptor{49, ModifierFlag::option}));
  EXPECT_EQ(next.recognitionLanguage(), RecognitionLanguage::english);
  EXPECT_EQ(next.asrModelPath(), "/models/custom");
  EXPECT_EQ(next.llmSystemPrompt(), "be brief");
  EXPECT_EQ(next.customPromptsCache(),
            (QList<AppSettings::CustomPromptCacheEntry>{{"7", "Mail", "write a mail"}}));
  EXPECT_EQ(next.llmTimeoutSeconds(), 30.0);
  // The integer 30 passed to the setter is stored as a JSON float and not as an integer.
  EXPECT_TRUE(suite()->value("llmTimeoutSeconds")->is_number_float());
  EXPECT_EQ(next.writingStyleKey(), "formal");
  // Setting writingStyleKey also writes the older aiWritingStyle key, which the fallback reads.
  EXPECT_EQ(suite()->string("aiWritingStyle"), "formal");
  EXPECT_EQ(next.userId(), "u1");
  EXPECT_EQ(next.username(), "张三");
  EXPECT_EQ(next.translateHotkey(), (HotkeyDescriptor{61, 0}));
  EXPECT_EQ(next.translateTargetLanguage(), "Japanese");
}

// Clearing the translate hotkey gives nullopt in memory and data "null" in storage. The next load
// turns that into the default hotkey, so the cleared state does not survive a new store.
TEST_F(AppSettingsTest, AnAbsentTranslationKeyIsStoredAsNullAndLoadsTheDefault) {
  {
    AppSettings settings;
    settings.setTranslateHotkey(std::nullopt);
    EXPECT_EQ(settings.translateHotkey(), std::nullopt);
  }
  EXPECT_EQ(suite()->data("translateHotkey"), QByteArray("null"));
  EXPECT_EQ(AppSettings().translateHotkey(), (HotkeyDescriptor{58, 0}));
}

// Setters do not skip a value equal to the current one. The language notification is posted on
// each call, the hotkey signal fires, and the writing style writes both keys again.
TEST_F(AppSettingsTest, RepeatingTheCurrentValueStillRunsTheWriteEffect) {
  AppSettings settings;
  // countPosts begins counting posts of the notification, and posts() later gives the number
  // counted for that handle.
  const int languageChanged = countPosts(Notifications::languageChanged);
  QSignalSpy hotkeySignal(&settings, &AppSettings::activateHotkeyChanged);

  settings.setRecognitionLanguage(RecognitionLanguage::chineseSimplified);
  settings.setRecognitionLanguage(RecognitionLanguage::chineseSimplified);
  EXPECT_EQ(posts(languageChanged), 2);
  // chineseSimplified is stored as "zh-Hans", the same string that loads it in the earlier table.
  EXPECT_EQ(suite()->string("recognitionLanguage"), "zh-Hans");

  settings.setActivateHotkey(settings.activateHotkey());
  EXPECT_EQ(hotkeySignal.count(), 1);
  EXPECT_EQ(suite()->data("activateHotkey"), (HotkeyDescriptor{63, 0}.toJson()));

  suite()->remove("writingStyleKey");
  // With the key removed the getter returns the default "casual". Setting that value writes it
  // into both keys.
  settings.setWritingStyleKey(settings.writingStyleKey());
  EXPECT_EQ(suite()->string("writingStyleKey"), "casual");
  EXPECT_EQ(suite()->string("aiWritingStyle"), "casual");
}

TEST_F(AppSettingsTest, LaunchAtLoginRegistersTheAutostartEntry) {
  // The entry is a .desktop file in the autostart folder under the fixture's config home.
  const QString entry = env.configHome() + "/autostart/tolvane.desktop";
  test::LogCapture log;
  AppSettings settings;
  settings.setLaunchAtLogin(true);
  // flushLaunchAtLogin runs before each check so that the registration has been carried out. The
  // two log lines are expected in exactly this order.
  AppSettings::flushLaunchAtLogin();
  EXPECT_TRUE(QFile::exists(entry));
  settings.setLaunchAtLogin(false);
  AppSettings::flushLaunchAtLogin();
  EXPECT_FALSE(QFile::exists(entry));
  EXPECT_EQ(log.lines(), (QStringList{"[Tolvane] ✅ 已注册开机自启", "[Tolvane] ✅ 已取消开机自启"}));
}

TEST_F(AppSettingsTest, AFailedRegistrationIsLoggedAndTheSettingKept) {
  // A plain file where the autostart folder should be makes registration fail when it is flushed.
  test::touch(env.configHome() + "/autostart");  // a file where the folder belongs
  test::LogCapture log;
  AppSettings settings;
  settings.setLaunchAtLogin(true);
  AppSettings::flushLaunchAtLogin();
  // The failure leaves the setting true, both in memory and in the store, and logs exactly one
  // warning line.
  EXPECT_TRUE(settings.launchAtLogin());
  EXPECT_EQ(suite()->boolean("launchAtLogin"), true);
  const QStringList lines = log.lines();
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith("[Tolvane] ⚠️ 开机自启设置失败: "))
      << lines[0].toStdString();
}

TEST_F(AppSettingsTest, AProgramThatCannotBeRegisteredTurnsTheSettingBackOff) {
  // A program path holding a newline cannot be registered, and this failure shows up inside
  // setLaunchAtLogin itself, with no flush.
  AutostartLoginItem item(env.root() + "/line\nbreak/tolvane");
  // The shared LoginItem is cleared again before item goes out of scope.
  LoginItem::setShared(&item);
  test::LogCapture log;
  AppSettings settings;
  QSignalSpy changes(&settings, &AppSettings::launchAtLoginChanged);
  settings.setLaunchAtLogin(true);
  LoginItem::setShared(nullptr);
  EXPECT_FALSE(settings.launchAtLogin());
  // There are two change signals: one for turning the setting on and one for the turn back off.
  EXPECT_EQ(changes.count(), 2);
  EXPECT_EQ(suite()->boolean("launchAtLogin"), false);
  EXPECT_FALSE(QFile::exists(AutostartLoginItem::entryPath()));
  const QStringList lines = log.lines();
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith("[Tolvane] ⚠️ 开机自启设置失败: "))
      << lines[0].toStdString();
}

// A folder's answer asks for its four files as model and token files: files with something in
// them, a symbolic link counting as what it leads to.
TEST_F(AppSettingsTest, SpeechModelAvailability) {
  // custom gets the four required files and onlyOffline gets a different layout. elsewhere is the
  // target for link entries.
  const QString custom = env.root() + "/custom";
  const QString onlyOffline = env.root() + "/offline";
  const QString elsewhere = env.root() + "/elsewhere";
  const char* const required[] = {"encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt"};
  // place creates one entry of the given kind. The loops rely on it replacing whatever is already
  // at the path.
  const auto place = [&](const QString& folder, const char* name,
                         test::ModelEntry entry = test::ModelEntry::file) {
    EXPECT_TRUE(test::makeModelEntry(folder + "/" + name, entry, elsewhere));
  };
  for (const char* name : required) place(custom, name);
  place(onlyOffline, "model.int8.onnx");
  place(onlyOffline, "tokens.txt");

  bool ready = true;
  AppSettings settings;
  // The provider's answer is used only when no folder is chosen.
  settings.setRecognizerReadyProvider([&] { return ready; });

  settings.setAsrModelPath(custom);
  EXPECT_TRUE(settings.isSpeechModelAvailable());
  // Each required file is made empty, then made a folder, and each change must make the folder
  // unusable. The file is then restored before the next name is tried.
  for (const char* name : required) {
    for (const auto entry : {test::ModelEntry::emptyFile, test::ModelEntry::folder}) {
      place(custom, name, entry);
      EXPECT_FALSE(settings.isSpeechModelAvailable()) << name << " " << test::describe(entry);
    }
    place(custom, name);
  }
  settings.setAsrModelPath(onlyOffline);
  // The chosen folder lacks the four files, so the answer is false even though the provider
  // reports ready.
  EXPECT_FALSE(settings.isSpeechModelAvailable()) << "a chosen folder's answer is final";

  settings.setAsrModelPath("");
  // With an empty path the answer follows the provider until the resource folder holds all four
  // files. A complete resource folder gives true even while the provider says not ready.
  EXPECT_TRUE(settings.isSpeechModelAvailable()) << "follows the recognizer";
  ready = false;
  EXPECT_FALSE(settings.isSpeechModelAvailable());
  for (const char* name : required) place(resources(), name);
  EXPECT_TRUE(settings.isSpeechModelAvailable()) << "a complete resource folder";
  place(resources(), "tokens.txt", test::ModelEntry::emptyFile);
  EXPECT_FALSE(settings.isSpeechModelAvailable()) << "an empty token list is none";
}

}  // namespace
