/*
 * Tests the about pane: its version text, where it looks for the third-party notices file and how
 * it reads it, the collapsible licence view with its keyboard scrolling, and the links of the
 * licence cards. The fixture points the pane at an application path inside a temporary root. Each
 * showPane call builds a fresh pane, so each read sees the files on disk at that moment. A last
 * test reads the notices file that the build itself produces.
 */
#include <QCoreApplication>
#include <QFile>
#include <QKeySequence>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include "settings_pane_fixture.h"
#include "support/screenshot.h"
#include "ui/settings/about_pane.h"

namespace tolvane::test {
namespace {

using ui::AboutLicenseCard;
using ui::AboutPane;

// Creates any missing parent folders, then writes the bytes over whatever the file held.
void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

class AboutPaneTest : public SettingsPaneTest {
 protected:
  // The provider captures this fixture, so the pane searches folders under the test's temporary
  // root.
  AboutPaneTest() {
    // The application as if installed at <root>/app/bin/tolvane.
    AboutPane::setApplicationPathProvider([this] { return binFolder() + "/tolvane"; });
  }

  QString binFolder() const { return env.root() + "/app/bin"; }
  // The three places, searched in this order: the resources folder, the executable's folder, and
  // that folder's parent.
  QString inResources() const { return resources() + "/THIRD-PARTY-LICENSES"; }
  QString besideApplication() const { return binFolder() + "/THIRD-PARTY-LICENSES"; }
  QString aboveApplication() const { return env.root() + "/app/THIRD-PARTY-LICENSES"; }

  AboutPane& showPane() {
    pane = std::make_unique<AboutPane>();
    pane->resize(499, 480);
    pane->show();
    return *pane;
  }
  QWidget* licenseGroup() { return pane->findChild<QWidget*>("licenseGroup"); }

  std::unique_ptr<AboutPane> pane;
};

// An empty application version falls back to the default text; the saved version is put back so
// later tests see the original.
TEST_F(AboutPaneTest, VersionTextFallsBackTo100) {
  const QString saved = QCoreApplication::applicationVersion();
  QCoreApplication::setApplicationVersion("2.3.1");
  EXPECT_EQ(AboutPane::appVersionString(), "v2.3.1");
  QCoreApplication::setApplicationVersion("");
  EXPECT_EQ(AboutPane::appVersionString(), "v1.0.0");
  QCoreApplication::setApplicationVersion(saved);
}

TEST_F(AboutPaneTest, NoticesFileIsLookedForInOrderAndReadOnlyAsUtf8) {
  // Bytes that are not valid UTF-8. A copy holding them is skipped and the next place is tried;
  // with no valid copy anywhere the text is empty.
  const QByteArray invalidUtf8("licence \xff\xfe text");
  struct Case {
    const char* name;
    std::vector<std::pair<QString, QByteArray>> files;
    QString expected;
  } cases[] = {
      {"resources",
       {{inResources(), "from resources ✓"}, {besideApplication(), "beside"}},
       "from resources ✓"},
      {"beside the application",
       {{besideApplication(), "beside"}, {aboveApplication(), "above"}},
       "beside"},
      {"one folder higher", {{aboveApplication(), "above"}}, "above"},
      {"invalid resource copy",
       {{inResources(), invalidUtf8}, {besideApplication(), "beside"}},
       "beside"},
      {"only invalid copies",
       {{inResources(), invalidUtf8}, {aboveApplication(), invalidUtf8}},
       ""},
      {"none", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All three places are cleared before each case, because the temporary root outlives the loop.
    for (const QString& path : {inResources(), besideApplication(), aboveApplication()}) {
      QFile::remove(path);
    }
    for (const auto& [path, bytes] : c.files) writeFile(path, bytes);
    showPane();
    EXPECT_EQ(pane->licenseText(), c.expected);
    // The licence group is visible only when some text was found.
    EXPECT_EQ(licenseGroup()->isVisible(), !c.expected.isEmpty());
  }
}

TEST_F(AboutPaneTest, LicenceGroupStartsCollapsedAndHoldsSelectableText) {
  QByteArray text;
  // Two hundred lines make the text taller than the view, which stays at most 300 pixels high once
  // expanded.
  for (int line = 0; line < 200; ++line) text += "Licence line " + QByteArray::number(line) + "\n";
  writeFile(inResources(), text);
  showPane();
  EXPECT_TRUE(saveScreenshot(*pane, "about_pane_collapsed"));
  auto* view = pane->findChild<QTextEdit*>("licenseText");
  ASSERT_NE(view, nullptr);
  // The pane opens collapsed with the text view hidden; only the toggle button reveals it.
  EXPECT_FALSE(pane->isLicenseExpanded());
  EXPECT_FALSE(view->isVisible());

  pane->findChild<QToolButton*>("licenseToggle")->click();
  EXPECT_TRUE(view->isVisible());
  EXPECT_EQ(view->toPlainText(), QString::fromUtf8(text));
  EXPECT_LE(view->height(), 300);
  EXPECT_TRUE(view->textInteractionFlags() & Qt::TextSelectableByKeyboard);
  EXPECT_TRUE(view->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_TRUE(saveScreenshot(*pane, "about_pane_expanded"));

  // A pane built again starts collapsed and reads the file again.
  writeFile(inResources(), "changed");
  showPane();
  EXPECT_FALSE(pane->isLicenseExpanded());
  EXPECT_EQ(pane->licenseText(), "changed");
}

// The expanded text is a Tab stop: it is named, and the keys a reader pages with scroll it.
TEST_F(AboutPaneTest, TheLicenceTextIsNamedAndScrollsWithTheKeyboard) {
  QByteArray text;
  for (int line = 0; line < 200; ++line) text += "Licence line " + QByteArray::number(line) + "\n";
  writeFile(inResources(), text);
  showPane().setLicenseExpanded(true);
  auto* view = pane->findChild<QTextEdit*>("licenseText");
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->accessibleName().isEmpty());
  QScrollBar* bar = view->verticalScrollBar();
  // The keys can only be judged if the text actually scrolls.
  ASSERT_GT(bar->maximum(), 0);
  const struct {
    Qt::Key key;
    bool down;  // scrolls towards the end
  } keys[] = {{Qt::Key_Down, true}, {Qt::Key_PageDown, true}, {Qt::Key_End, true},
              {Qt::Key_Up, false},  {Qt::Key_PageUp, false},  {Qt::Key_Home, false}};
  for (const auto& [key, down] : keys) {
    SCOPED_TRACE(QKeySequence(key).toString().toStdString());
    // Each key starts from the opposite end, so it always has room to move the bar.
    if (down) bar->setValue(bar->minimum());
    if (!down) bar->setValue(bar->maximum());
    const int before = bar->value();
    QTest::keyClick(view, key);
    EXPECT_NE(bar->value(), before);
  }
}

TEST_F(AboutPaneTest, CardsOpenTheirPagesAndAnInvalidAddressDoesNothing) {
  QList<QUrl> opened;
  // The opener is replaced, so links are recorded instead of launched.
  AboutPane::setUrlOpener([&](const QUrl& url) { opened << url; });
  showPane();
  const auto cards = pane->findChildren<AboutLicenseCard*>();
  ASSERT_EQ(cards.size(), 2);
  EXPECT_EQ(cards[0]->name(), "sherpa-onnx");
  EXPECT_EQ(cards[1]->name(), "Paraformer");
  cards[0]->findChild<QToolButton*>("openLinkButton")->click();
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0], QUrl(cards[0]->url()));
  EXPECT_EQ(opened[0].scheme(), "https");

  // Neither a malformed address nor one without a scheme reaches the opener, so the count stays at
  // one.
  AboutLicenseCard broken("x", "y", "MIT", "http://[not an address");
  broken.openLink();
  AboutLicenseCard relative("x", "y", "MIT", "no scheme at all");
  relative.openLink();
  EXPECT_EQ(opened.size(), 1);
}

// The notices file the build generates from the installed speech libraries.
TEST(ThirdPartyLicensesTest, BuildShipsTheNoticesOfTheSpeechLibraries) {
  QFile file(QStringLiteral(TOLVANE_BUILD_RESOURCES_DIR "/THIRD-PARTY-LICENSES"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // A QStringDecoder lets the test check through hasError that the whole file is valid UTF-8.
  QStringDecoder decoder(QStringConverter::Utf8);
  const QString text = decoder(file.readAll());
  EXPECT_FALSE(decoder.hasError());
  EXPECT_TRUE(text.contains("sherpa-onnx 1.13.4"));
  EXPECT_TRUE(text.contains("Apache License"));
  EXPECT_TRUE(text.contains("Version 2.0"));
  EXPECT_TRUE(text.contains("ONNX Runtime"));
}

}  // namespace
}  // namespace tolvane::test
