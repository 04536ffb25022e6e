/*
 * Drives the model download window through its controller with real key presses and clicks,
 * against the fixture's local model server. The fixture finds parts by object name and reports
 * which parts of a fixed list are visible, in that list's order. Each state is therefore checked
 * as an exact set of parts: idle, downloading, failed and completed. Further tests cover leaving
 * by Escape or the close button, the result of a modal run, and screenshots of every state.
 */
#include "ui/download/model_download_window_controller.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "speech/model_download_fixture.h"
#include "ui/download/model_download_view.h"

using namespace tolvane;
using namespace tolvane::test;
using Answer = ModelServer::Answer;

namespace {

class ModelDownloadWindowTest : public ModelDownloadEnvironment {
 protected:
  ModelDownloadWindow& window() { return *controller.window(); }
  ModelDownloadViewModel& viewModel() { return controller.viewModel(); }
  template <class T>
  T* part(const char* name) {
    // Parts are searched by object name anywhere under the window; a name that is not found is
    // reported as a failure under that name.
    T* found = window().findChild<T*>(QString::fromLatin1(name));
    EXPECT_TRUE(found) << name;
    return found;
  }
  // isVisibleTo asks whether the part would show along with the window, so the answer does not
  // depend on the window being on screen.
  bool shown(const char* name) { return part<QWidget>(name)->isVisibleTo(&window()); }

  // The parts of the view on screen, by name.
  QStringList shownParts() {
    QStringList result;
    for (const char* name : {"progressBar", "progressText", "completedRow", "errorLabel",
                             "cancelButton", "quitButton", "startButton"}) {
      if (shown(name)) result.append(QString::fromLatin1(name));
    }
    return result;
  }

  void show() {
    window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
  }

  // A download that stays at 2000 bytes until the server is released.
  void startStalledDownload() {
    Answer stalled;
    stalled.stallAfter = 2000;
    server.enqueue(stalled);
    // Return starts the download through the idle window's default button; the start happens at
    // once, since downloading is asserted before any waiting.
    QTest::keyClick(&window(), Qt::Key_Return);
    ASSERT_TRUE(viewModel().isDownloading());
    ASSERT_TRUE(waitUntil([&] { return viewModel().downloadedBytes() == 2000; }));
  }

  ModelDownloadWindowController controller;
};

TEST_F(ModelDownloadWindowTest, AFixedWindowWithTitleAndCloseButtonOnly) {
  EXPECT_EQ(window().windowTitle(), "下载语音识别模型");
  // Equal minimum and maximum sizes fix the window at 450 by 280.
  EXPECT_EQ(window().minimumSize(), QSize(450, 280));
  EXPECT_EQ(window().maximumSize(), QSize(450, 280));
  const Qt::WindowFlags flags = window().windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(controller.modalResult());
}

TEST_F(ModelDownloadWindowTest, IdleDownloadingAndBackToIdle) {
  show();
  EXPECT_EQ(shownParts(),
            QStringList({"progressBar", "progressText", "quitButton", "startButton"}));
  EXPECT_EQ(part<QProgressBar>("progressBar")->value(), 0);
  EXPECT_EQ(part<QLabel>("progressText")->text(), " ");

  startStalledDownload();  // Return presses "开始下载"
  EXPECT_EQ(shownParts(), QStringList({"progressBar", "progressText", "cancelButton"}));
  // The tiny model is far below a megabyte, so both figures round to 0.0 MB.
  EXPECT_EQ(part<QLabel>("progressText")->text(), "已下载 0.0 MB / 0.0 MB");
  // The bar runs to 1000: for a 4000-byte model, 2000 received bytes would show 500.
  EXPECT_EQ(part<QProgressBar>("progressBar")->value(),
            int(std::lround(2000.0 / double(tinyModel().size()) * 1000)));
  QTest::keyClick(&window(), Qt::Key_Return);  // no default button while downloading
  EXPECT_TRUE(viewModel().isDownloading());

  // Cancelling also hides the window, and the parts go back to the idle set for the next showing.
  part<QPushButton>("cancelButton")->click();
  EXPECT_FALSE(viewModel().isDownloading());
  EXPECT_FALSE(controller.modalResult());
  EXPECT_FALSE(window().isVisible());
  EXPECT_EQ(shownParts(),
            QStringList({"progressBar", "progressText", "quitButton", "startButton"}));
}

TEST_F(ModelDownloadWindowTest, LeavingEndsWithFalse) {
  struct Case {
    const char* name;
    bool downloading;
    std::function<void(ModelDownloadWindow&)> leave;
  };
  const auto escape = [](ModelDownloadWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); };
  // close() returns false because the close is refused, yet the window must still end hidden with
  // any download stopped.
  const auto close = [](ModelDownloadWindow& w) { EXPECT_FALSE(w.close()) << "never closed"; };
  const Case cases[] = {
      {"Escape while idle presses 退出", false, escape},
      {"Escape while downloading presses 取消", true, escape},
      {"the close button while idle", false, close},
      {"the close button while downloading", true, close},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelDownloadWindowController fresh;
    ModelDownloadWindow& w = *fresh.window();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    if (c.downloading) {
      Answer stalled;
      stalled.stallAfter = 2000;
      server.enqueue(stalled);
      fresh.viewModel().start();
      ASSERT_TRUE(waitUntil([&] { return fresh.viewModel().downloadedBytes() == 2000; }));
    }
    // The log is cleared so that only lines written by the leave itself count; the cancel line
    // must appear exactly when a download was running.
    log.clear();
    c.leave(w);
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(fresh.modalResult());
    EXPECT_FALSE(fresh.viewModel().isDownloading());
    EXPECT_EQ(log.lines().contains("[ModelDownload] 下载已取消"), c.downloading);
  }
}

TEST_F(ModelDownloadWindowTest, AFailedAttemptShowsItsMessageAndOffersStartAgain) {
  show();
  Answer notFound;
  notFound.status = 404;
  server.enqueue(notFound);
  part<QPushButton>("startButton")->click();
  ASSERT_TRUE(waitForEnd(viewModel()));
  EXPECT_TRUE(window().isVisible());
  EXPECT_FALSE(controller.modalResult());
  EXPECT_EQ(shownParts(), QStringList({"progressBar", "progressText", "errorLabel", "quitButton",
                                       "startButton"}));
  auto* error = part<QLabel>("errorLabel");
  EXPECT_EQ(error->text(), "服务器返回 HTTP 404");
  // As plain text, the message is shown as written and never parsed as markup.
  EXPECT_EQ(error->textFormat(), Qt::PlainText);
  EXPECT_EQ(part<QProgressBar>("progressBar")->value(), 0);

  part<QPushButton>("startButton")->click();
  // This check runs before any waiting, so the old message goes within the click; with no answer
  // queued, this attempt completes.
  EXPECT_FALSE(shown("errorLabel")) << "a new attempt clears the message first";
  ASSERT_TRUE(waitForEnd(viewModel()));
  EXPECT_TRUE(viewModel().isCompleted());
}

TEST_F(ModelDownloadWindowTest, ModalRunEndsWithTheResult) {
  struct Case {
    const char* name;
    Qt::Key key;
    bool result;
  };
  const Case cases[] = {
      {"Return starts the download, which completes", Qt::Key_Return, true},
      {"Escape quits", Qt::Key_Escape, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a model file, so the completed case's file check sees only this
    // download.
    QFile::remove(modelFile());
    ModelDownloadWindowController fresh;
    ModelDownloadWindow& w = *fresh.window();
    QStringList partsWhenCompleted;
    QElapsedTimer sinceCompleted;
    // Records which parts are visible at the moment of completion and starts the clock that
    // measures how long the completed state stays before runModal returns.
    QObject::connect(&fresh.viewModel(), &ModelDownloadViewModel::isCompletedChanged, [&] {
      sinceCompleted.start();
      for (const char* name :
           {"progressBar", "completedRow", "cancelButton", "quitButton", "startButton"}) {
        if (w.findChild<QWidget*>(name)->isVisibleTo(&w)) partsWhenCompleted.append(name);
      }
    });
    // runModal blocks in its own event loop, so the key press is queued to run inside that loop.
    QTimer::singleShot(0, &w, [&] { QTest::keyClick(&w, c.key); });
    const bool result = fresh.runModal();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(fresh.modalResult(), c.result);
    EXPECT_FALSE(w.isVisible());
    if (c.result) {
      EXPECT_EQ(partsWhenCompleted, QStringList({"completedRow"})) << "no button once done";
      EXPECT_GE(sinceCompleted.elapsed(), 750) << "the completed state stays for a moment";
      EXPECT_TRUE(readFile(modelFile()) == tinyModel());
    } else {
      // After Escape nothing completed, so the clock was never started.
      EXPECT_FALSE(sinceCompleted.isValid());
    }
  }
}

// Renders every state of the window to build/screenshots/ for review.
TEST_F(ModelDownloadWindowTest, Screenshots) {
  QDir().mkpath(TOLVANE_SCREENSHOTS_DIR);
  const auto save = [&](const char* state) {
    // Lets pending updates reach the window before it is grabbed.
    QCoreApplication::processEvents();
    const QString path =
        QStringLiteral(TOLVANE_SCREENSHOTS_DIR "/model_download_%1.png").arg(state);
    EXPECT_TRUE(window().grab().save(path)) << path.toStdString();
  };
  show();
  save("idle");

  // A 3 MB file held at 1.5 MB shows the bar half full, with both sizes in the text.
  server.setFile(std::string(3145728, 'x'));
  Answer stalled;
  stalled.stallAfter = 1572864;
  server.enqueue(stalled);
  viewModel().start();
  ASSERT_TRUE(waitUntil([&] { return viewModel().downloadedBytes() == 1572864; }));
  save("downloading");
  viewModel().cancelDownload();
  // Frees the held transfer on the server once the view model has dropped it.
  server.release();

  // Cancelling hid the window, so it is shown again for the remaining states.
  window().show();
  Answer notFound;
  notFound.status = 404;
  server.enqueue(notFound);
  viewModel().start();
  ASSERT_TRUE(waitForEnd(viewModel()));
  save("error");

  // Serves the tiny model again, so this attempt completes.
  server.setFile(tinyModel(), "\"v2\"");
  viewModel().start();
  ASSERT_TRUE(waitForEnd(viewModel()));
  ASSERT_TRUE(viewModel().isCompleted());
  save("completed");

  // Without a token list in the resources it arrives first, before the model's size is known.
  QFile::remove(resources() + "/tokens.txt");
  // The app's folder under the data home is removed too, so nothing downloaded earlier remains
  // there.
  QDir(env.dataHome() + "/Tolvane").removeRecursively();
  ModelServer source;  // its stalls are not released yet
  // The controller below is built only after this URL points at the second server.
  env.set("TOLVANE_MODEL_URL", source.url().toUtf8());
  source.setFile(std::string(1048576, 'x'), "\"t1\"", "tokens.txt");
  ModelDownloadWindowController fresh;
  fresh.window()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fresh.window()));
  Answer tokensStalled;
  // 524288 of the token file's 1048576 bytes is 0.5 MB; with no model size known yet, the text
  // shows no total.
  tokensStalled.stallAfter = 524288;
  source.enqueue(tokensStalled);
  fresh.viewModel().start();
  ASSERT_TRUE(waitUntil([&] { return fresh.viewModel().downloadedBytes() == 524288; }));
  EXPECT_EQ(fresh.viewModel().progressText(), "已下载 0.5 MB");
  QCoreApplication::processEvents();
  const QString path = QStringLiteral(TOLVANE_SCREENSHOTS_DIR "/model_download_tokens.png");
  EXPECT_TRUE(fresh.window()->grab().save(path));
  fresh.viewModel().cancelDownload();
}

}  // namespace
