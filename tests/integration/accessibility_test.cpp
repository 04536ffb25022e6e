// Runs inside tests/support/with-desktop: the real application program on a private desktop with
// its accessibility bus. What a screen reader gets is read from that bus
// (tests/support/atspi_tree.py); keys come through XTEST from a connection of the test's own, as a
// person's keyboard would send them.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "platform/paths.h"
#include "platform/user_defaults.h"
#include "settings/app_settings.h"
#include "stores/user_dictionary.h"
#include "support/app_process.h"
#include "support/fake_cloud_server.h"
#include "support/keyring_daemon.h"
#include "support/tiny_model.h"
#include "support/wait.h"
#include "support/xtest_keyboard.h"  // Xlib: last

using namespace tolvane;
using namespace tolvane::test;
using namespace std::chrono_literals;

namespace {

const QString kPhone = QStringLiteral("13800001111");
const QString kPassword = QStringLiteral("secret12");
const QString kWord = QStringLiteral("键盘删除的词");

// One object of the accessibility tree as a screen reader sees it.
struct Node {
  QString path;
  QString role;
  QString name;
  QString description;
  QString window;
  QStringList states;

  bool has(const char* state) const { return states.contains(QLatin1String(state)); }
  static Node from(const QJsonObject& object) {
    QStringList states;
    for (const QJsonValue& state : object["states"].toArray()) states << state.toString();
    return {object["path"].toString(),   object["role"].toString(),
            object["name"].toString(),   object["description"].toString(),
            object["window"].toString(), states};
  }
};

std::ostream& operator<<(std::ostream& out, const Node& node) {
  return out << node.path.toStdString() << " " << node.role.toStdString() << " \""
             << node.name.toStdString() << "\" in \"" << node.window.toStdString() << "\"";
}

// Latin letters and digits as the keys that type them.
std::optional<unsigned> keyFor(QChar character) {
  static const unsigned letters[] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                                     KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                                     KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
  static const unsigned digits[] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4,
                                    KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
  if (character >= u'a' && character <= u'z') return letters[character.unicode() - u'a'];
  if (character >= u'0' && character <= u'9') return digits[character.unicode() - u'0'];
  return std::nullopt;
}

class AccessibilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      ASSERT_FALSE(qEnvironmentVariableIsEmpty(name)) << name << ": run under with-desktop";
    }
    ASSERT_TRUE(keyboard.openKeyboard());
    ASSERT_TRUE(keyring.start());
    ASSERT_TRUE(cloud.start());
    cloud.addAccount(kPhone.toStdString(), kPassword.toStdString(), "键盘用户");
    ASSERT_TRUE(installTinyModel());
    // A first launch: the settings window opens on the account section beside the main window.
    // (Written from this process's copy of the settings, which also undoes what an earlier test's
    // application stored there.)
    UserDefaults::suite(AppSettings::suiteName)->setBool("hasLaunchedBefore", false);
    // One word in the dictionary (the tests share one home).
    UserDictionary& dictionary = UserDictionary::shared();
    if (std::none_of(dictionary.entries().begin(), dictionary.entries().end(),
                     [](const DictionaryEntry& entry) { return entry.word == kWord; })) {
      dictionary.addEntry(kWord, DictionaryCategory::term);
    }

    app = std::make_unique<AppProcess>(QStringLiteral(TOLVANE_EXECUTABLE));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TOLVANE_API_BASE_URL", QString::fromStdString(cloud.baseUrl()));
    env.insert("QT_QPA_PLATFORM", "xcb");
    app->process().setProcessEnvironment(env);
    app->start();
    ASSERT_TRUE(app->waitForOutput("[Tolvane] 🚀")) << app->output().toStdString();
    ASSERT_TRUE(waitFor([](const Node& node) {
      return node.role == "page tab" && node.name == "账户" && node.has("selected");
    })) << "the settings window did not show the account section";
  }
  void TearDown() override {
    keyboard.closeKeyboard();
    if (app) EXPECT_TRUE(app->terminate()) << app->output().toStdString();
  }

  QJsonDocument ask(const QStringList& arguments) {
    QProcess tree;
    tree.start(
        QStringLiteral("/usr/bin/python3"),
        QStringList{QStringLiteral(TOLVANE_SOURCE_DIR "/tests/support/atspi_tree.py")} + arguments);
    if (!tree.waitForFinished(30000)) return {};
    return QJsonDocument::fromJson(tree.readAllStandardOutput());
  }
  QString pid() { return QString::number(app->process().processId()); }

  QList<Node> tree() {
    QList<Node> nodes;
    for (const QJsonValue& value : ask({"tree", pid()}).array())
      nodes << Node::from(value.toObject());
    return nodes;
  }
  std::optional<Node> focused() {
    const QJsonDocument answer = ask({"focused", pid()});
    if (!answer.isObject()) return std::nullopt;
    return Node::from(answer.object());
  }
  // Runs the press action of the named object, as a screen reader's user can.
  bool press(const QString& name, const QString& role) {
    return QProcess::execute(QStringLiteral("/usr/bin/python3"),
                             {QStringLiteral(TOLVANE_SOURCE_DIR "/tests/support/atspi_tree.py"),
                              "press", pid(), name, role}) == 0;
  }
  template <class Matches>
  bool waitFor(Matches matches, std::chrono::milliseconds timeout = 20s) {
    return waitUntil(
        [&] {
          for (const Node& node : tree()) {
            if (matches(node)) return true;
          }
          return false;
        },
        timeout);
  }

  // Presses Tab until the focus is on an object that `matches`; at most `limit` times.
  template <class Matches>
  std::optional<Node> tabTo(Matches matches, int limit = 40) {
    std::optional<Node> now = focused();
    for (int i = 0; i < limit; ++i) {
      if (now && matches(*now)) return now;
      const QString before = now ? now->path + now->name : QString();
      keyboard.tap(KEY_TAB);
      waitUntil(
          [&] {
            now = focused();
            return now && now->path + now->name != before;
          },
          5s);
    }
    return now && matches(*now) ? now : std::nullopt;
  }
  void type(const QString& text) {
    for (QChar character : text) {
      const std::optional<unsigned> key = keyFor(character);
      ASSERT_TRUE(key) << "no key types " << QString(character).toStdString();
      keyboard.tap(*key);
    }
  }

  // The password form of the account section, filled in and sent with keys alone.
  void signInWithKeys() {
    ASSERT_TRUE(tabTo([](const Node& node) { return node.name == "手机号"; }));
    type(kPhone);
    ASSERT_TRUE(tabTo([](const Node& node) { return node.name == "密码"; }));
    type(kPassword);
    ASSERT_TRUE(
        tabTo([](const Node& node) { return node.role == "push button" && node.name == "登录"; }));
    keyboard.tap(KEY_SPACE);
    ASSERT_TRUE(waitFor([](const Node& node) { return node.name == "退出登录"; }))
        << app->output().toStdString();
  }

  // Showing objects a person can move the keyboard focus to, but a screen reader cannot name:
  // among `nodes`, or the tree as it is now.
  QList<Node> unnamedControls(const std::optional<QList<Node>>& nodes = std::nullopt) {
    QList<Node> unnamed;
    for (const Node& node : nodes ? *nodes : tree()) {
      if (node.has("focusable") && node.has("showing") && node.name.trimmed().isEmpty()) {
        unnamed << node;
      }
    }
    return unnamed;
  }

  XTestKeyboard keyboard;
  KeyringDaemon keyring;
  FakeCloudServer cloud;
  std::unique_ptr<AppProcess> app;
};

TEST_F(AccessibilityTest, EverySectionOfBothWindowsNamesEachControlAndItsShownSection) {
  int frames = 0;
  for (const Node& node : tree()) {
    if (node.path.count('/') == 0) {
      EXPECT_EQ(node.role, "frame") << node;
      ++frames;
    }
  }
  EXPECT_GE(frames, 2);

  // Controls a section must name by what they are for, not by what they show.
  const QMap<QString, QList<std::pair<QString, QString>>> named = {
      {"通用",
       {{"combo box", "翻译目标语言"},
        {"push button", "恢复默认：激活快捷键"},
        {"push button", "恢复默认：翻译附加键"}}},
      {"词典", {{"combo box", "新词条的类别"}}},
  };
  const QStringList sections = {"账户", "通用", "关于", "统计", "历史", "词典", "风格", "使用指南"};
  for (const QString& section : sections) {
    SCOPED_TRACE(section.toStdString());
    ASSERT_TRUE(press(section, "page tab"));
    ASSERT_TRUE(waitFor([&](const Node& node) {
      return node.role == "page tab" && node.name == section && node.has("selected");
    }));
    const QList<Node> nodes = tree();
    for (const Node& node : unnamedControls(nodes)) ADD_FAILURE() << "no name: " << node;
    QMap<QString, Node> controls;  // by window, role and name
    for (const Node& node : nodes) {
      // Scroll areas are no Tab stops of their own; their controls are.
      EXPECT_FALSE(node.role == "scroll pane" && node.has("focusable")) << node;
      // Only the windows are frames (a card holding controls is not).
      EXPECT_FALSE(node.role == "frame" && node.path.contains('/')) << node;
      // Two controls of one window are never named alike.
      if (!node.has("focusable") || node.name.isEmpty()) continue;
      const QString key = node.window + "\n" + node.role + "\n" + node.name;
      if (controls.contains(key))
        ADD_FAILURE() << "named alike: " << controls[key] << " and " << node;
      controls.insert(key, node);
    }
    for (const auto& [role, name] : named.value(section)) {
      EXPECT_TRUE(
          std::any_of(nodes.begin(), nodes.end(),
                      [&](const Node& node) { return node.role == role && node.name == name; }))
          << "no " << role.toStdString() << " named " << name.toStdString();
    }
  }
}

// Every control that is checked or chosen, in both windows: what a screen reader calls it, and
// its accessible action doing what a click does (not only turning its picture).
TEST_F(AccessibilityTest, TheActionOfEveryCheckableControlDoesWhatAClickDoes) {
  const auto shown = [this](const QString& name) {
    return [this, name] { return waitFor([&](const Node& node) { return node.name == name; }); };
  };
  const QStringList signIn = {"密码登录", "验证码登录", "注册"};
  const QStringList guide = {"语音识别", "翻译模式"};
  QStringList categories = {"全部"};
  for (DictionaryCategory category : allDictionaryCategories) categories << displayName(category);
  const QString autostart = Paths::autostartDir() + "/tolvane.desktop";
  QFile::remove(autostart);

  struct Case {
    QString section;
    QString name;
    QString role;
    QStringList choices;  // the choices it excludes, itself among them; empty for a switch
    std::function<bool()> clicked;
  };
  QList<Case> cases = {
      {"通用",
       "开机自启动",
       "check box",
       {},
       [&] { return waitUntil([&] { return QFile::exists(autostart); }); }},
      {"关于", "查看完整许可证文本", "check box", {}, shown("许可证文本")},
      {"账户", "注册", "page tab", signIn, shown("邀请码（选填）")},
      {"账户", "验证码登录", "page tab", signIn, shown("获取验证码")},
      {"账户", "密码登录", "page tab", signIn, shown("密码")},
      {"使用指南", "翻译模式", "page tab", guide, shown("按住翻译键 + 录音快捷键")},
      {"使用指南", "语音识别", "page tab", guide, shown("按一下快捷键开始录音")},
  };
  for (const QString& category : categories.mid(1) + categories.mid(0, 1)) {
    cases.append({"词典", category, "radio button", categories, [] { return true; }});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE((c.section + " " + c.name).toStdString());
    ASSERT_TRUE(press(c.section, "page tab"));
    ASSERT_TRUE(waitFor([&](const Node& node) { return node.name == c.name; }));
    ASSERT_TRUE(press(c.name, c.role)) << "no " << c.role.toStdString() << " with an action";
    const char* state = c.role == "page tab" ? "selected" : "checked";
    EXPECT_TRUE(waitFor([&](const Node& node) {
      return node.name == c.name && node.role == c.role && node.has(state);
    }));
    EXPECT_TRUE(c.clicked()) << "the action did not do what a click does";
    const QList<Node> nodes = tree();
    for (const Node& node : nodes) {
      if (node.role == c.role && node.name != c.name && c.choices.contains(node.name)) {
        EXPECT_FALSE(node.has(state)) << "chosen beside " << c.name.toStdString() << ": " << node;
      }
    }
    for (const Node& node : unnamedControls(nodes)) ADD_FAILURE() << "no name: " << node;
  }
}

TEST_F(AccessibilityTest, OpeningTheSettingsWithKeysFocusesTheShownSection) {
  // Escape leaves the settings window; the main window has the keyboard then.
  keyboard.tap(KEY_ESC);
  ASSERT_TRUE(waitUntil([&] {
    for (const Node& node : tree()) {
      if (node.role == "page tab" && node.name == "账户") return false;
    }
    return true;
  }));
  ASSERT_TRUE(
      tabTo([](const Node& node) { return node.role == "push button" && node.name == "设置"; }));
  keyboard.tap(KEY_SPACE);
  ASSERT_TRUE(waitFor([](const Node& node) {
    return node.role == "page tab" && node.name == "通用" && node.has("selected");
  }));
  EXPECT_TRUE(waitUntil([&] {
    const std::optional<Node> now = focused();
    return now && now->role == "page tab" && now->name == "通用";
  })) << "the focus is on "
      << (focused() ? focused()->name.toStdString() : "nothing");
}

TEST_F(AccessibilityTest, SignsInAndOutWithKeysAlone) {
  signInWithKeys();
  for (const Node& node : unnamedControls()) ADD_FAILURE() << "no name: " << node;

  ASSERT_TRUE(tabTo([](const Node& node) { return node.name == "退出登录"; }));
  keyboard.tap(KEY_SPACE);
  EXPECT_TRUE(waitFor([](const Node& node) {
    return node.role == "push button" && node.name == "登录";
  })) << app->output().toStdString();
}

TEST_F(AccessibilityTest, RecordsAHotkeyTurnsOnLaunchAtLoginAndClosesTheWindowWithKeysAlone) {
  ASSERT_TRUE(tabTo([](const Node& node) { return node.name == "通用"; }));
  keyboard.tap(KEY_SPACE);
  const std::optional<Node> recorder =
      tabTo([](const Node& node) { return node.name == "激活快捷键"; });
  ASSERT_TRUE(recorder);
  EXPECT_EQ(recorder->role, "push button");
  EXPECT_EQ(recorder->description, "Fn");

  keyboard.tap(KEY_SPACE);
  ASSERT_TRUE(waitUntil([&] {
    const std::optional<Node> now = focused();
    return now && now->name == "激活快捷键" && now->description != "Fn";
  })) << "Space did not start a recording";
  keyboard.tap(KEY_F6);
  ASSERT_TRUE(waitUntil([&] {
    const std::optional<Node> now = focused();
    return now && now->name == "激活快捷键" && now->description == "F6";
  })) << "F6 was not recorded";

  // The launch-at-login switch, named by its label, turns on with Space.
  const std::optional<Node> launch =
      tabTo([](const Node& node) { return node.name == "开机自启动"; });
  ASSERT_TRUE(launch);
  EXPECT_FALSE(launch->has("checked"));
  keyboard.tap(KEY_SPACE);
  EXPECT_TRUE(waitUntil([&] {
    const std::optional<Node> now = focused();
    return now && now->name == "开机自启动" && now->has("checked");
  }));

  // Escape closes the window; the main window is left.
  keyboard.tap(KEY_ESC);
  EXPECT_TRUE(waitUntil([&] {
    for (const Node& node : tree()) {
      if (node.name == "激活快捷键") return false;
    }
    return true;
  }));
}

TEST_F(AccessibilityTest, DeletesADictionaryWordWithKeysAlone) {
  // Escape leaves the settings window; the main window has the keyboard then.
  keyboard.tap(KEY_ESC);
  ASSERT_TRUE(
      tabTo([](const Node& node) { return node.role == "page tab" && node.name == "词典"; }));
  keyboard.tap(KEY_SPACE);
  auto wordShown = [&] {
    for (const Node& node : tree()) {
      if (node.name.contains(kWord) && node.role != "text") return true;
    }
    return false;
  };
  ASSERT_TRUE(waitUntil(wordShown)) << "the word is not in the list";
  // The list takes the focus on its current row: the one word in it.
  ASSERT_TRUE(tabTo([](const Node& node) {
    return node.name == "词条" || node.name.contains(kWord);
  })) << "the list of words is not in the Tab order";
  keyboard.tap(KEY_DELETE);
  EXPECT_TRUE(waitUntil([&] { return !wordShown(); })) << "Delete left the word in the list";
}

TEST_F(AccessibilityTest, ChoosesAWritingStyleWithKeysAlone) {
  signInWithKeys();
  // Escape leaves the settings window; the main window has the keyboard then.
  keyboard.tap(KEY_ESC);
  ASSERT_TRUE(
      tabTo([](const Node& node) { return node.role == "page tab" && node.name == "风格"; }));
  keyboard.tap(KEY_SPACE);
  const std::optional<Node> formal =
      tabTo([](const Node& node) { return node.role == "radio button" && node.name == "正式"; });
  ASSERT_TRUE(formal) << "no preset card named 正式 in the Tab order";
  EXPECT_FALSE(formal->has("checked"));
  keyboard.tap(KEY_SPACE);
  EXPECT_TRUE(waitUntil([&] {
    const std::optional<Node> now = focused();
    return now && now->name == "正式" && now->has("checked");
  }));
}

}  // namespace
