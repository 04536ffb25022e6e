/*
 * Drives ModelDownloader against a loopback ModelServer whose queued answers set each response's
 * status, stall, drop, Range handling and validator, then checks the model folder, the partial
 * files, the error message, the signals and the log. An attempt first copies tokens.txt from the
 * resources, or fetches it from beside the model, then fetches the model into a partial file and
 * moves it into the model folder only once it has arrived whole and passed the model check. A
 * cancel keeps a versioned partial file, so the next start sends Range with If-Range; a failed
 * transfer forgets it, so the next start asks from the first byte. The last two suites check the
 * bundle's token search and the model address without the fixture.
 */
#include "speech/model_downloader.h"

#include <QTemporaryDir>

#include "model_download_fixture.h"
#include "speech/model_check.h"
#include "speech/model_discovery.h"

using namespace tolvane;
using namespace tolvane::test;
using Answer = ModelServer::Answer;

namespace {

class ModelDownloadTest : public ModelDownloadEnvironment {
 protected:
  // Counts the fixture downloader's signals so a test can check each fires exactly once; tests
  // that make their own ModelDownloader connect their own counters.
  ModelDownloadTest() {
    QObject::connect(&downloader, &ModelDownloader::completed, [this] { ++completed; });
    QObject::connect(&downloader, &ModelDownloader::cancelled, [this] { ++cancelled; });
  }

  // Starts a download and waits until the server stalls it at `bytes`.
  void startAndStallAt(size_t bytes) {
    // stallAfter makes the server send that many bytes and then hold the response until release();
    // the wait below compares downloadedBytes exactly, so every byte sent before the stall must
    // already be counted.
    Answer stalled;
    stalled.stallAfter = bytes;
    server.enqueue(stalled);
    downloader.start();
    ASSERT_TRUE(waitUntil([&] { return downloader.downloadedBytes() == qint64(bytes); }))
        << downloader.downloadedBytes();
  }

  // partialFile is static, so its path does not depend on a downloader: what one attempt leaves
  // there is what a later attempt, or a later case, finds.
  QString partialFile() const { return ModelDownloader::partialFile(); }

  int completed = 0;
  int cancelled = 0;
  // Declared after the counters, so it is destroyed before them while its connected lambdas still
  // capture this.
  ModelDownloader downloader;
};

// One full run: the resources' token list copied, a single request for the model, the model moved
// into place, and just those two files left in the folder.
TEST_F(ModelDownloadTest, DownloadsTheModelBesideTheTokens) {
  const std::string served = tinyModel();
  downloader.start();
  EXPECT_TRUE(downloader.isDownloading());
  downloader.start();  // ignored while the first attempt runs
  ASSERT_TRUE(waitForEnd(downloader));

  EXPECT_EQ(downloader.errorMessage(), "");
  EXPECT_TRUE(downloader.isCompleted());
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(cancelled, 0);
  EXPECT_EQ(modelFolderEntries(), QStringList({"model.int8.onnx", "tokens.txt"}));
  EXPECT_TRUE(readFile(modelFile()) == served);
  EXPECT_EQ(readFile(modelDirectory() + "/tokens.txt"), tinyTokens());
  EXPECT_FALSE(QFileInfo::exists(partialFile()));
  // The tokens are copied, not fetched, so progress counts only the model's bytes.
  EXPECT_EQ(downloader.downloadedBytes(), qint64(served.size()));
  EXPECT_EQ(downloader.totalBytes(), qint64(served.size()));

  ASSERT_EQ(server.requests().size(), 1u);
  // A first attempt sends no Range header, which the server records as an empty range.
  EXPECT_EQ(server.requests()[0].range, "");
  // The order shows the token copy happens before the request; the size is printed in megabytes to
  // one decimal, so the tiny model reads 0.0.
  EXPECT_EQ(log.linesStartingWith("[ModelDownload]"),
            QStringList({"[ModelDownload] tokens.txt 已拷贝到 " + modelDirectory() + "/tokens.txt",
                         "[ModelDownload] 开始下载: " + server.url(),
                         "[ModelDownload] 下载完成: " + modelFile() + " (0.0 MB)"}));

  // The recognizer's search finds what the download wrote.
  const auto found = findModel(userModelRoot(), std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->model, modelFile());
  EXPECT_EQ(found->modelType, OfflineModelType::paraformer);

  // The check of the received file stands for the installed one: the first load skips it.
  ModelCheck::setProgram(QStringLiteral("/bin/false"));
  // /bin/false always fails, so verify can only return true here by reusing the check already made
  // on the received file; clearing the program afterwards keeps the setting out of later tests.
  EXPECT_TRUE(ModelCheck::verify(*found));
  ModelCheck::setProgram(QString());
}

// Every failed attempt leaves the model folder without a model, shows its message, and a new
// start begins again from the first byte.
TEST_F(ModelDownloadTest, FailedTransfersLeaveNothingBehind) {
  // messages allows more than one outcome where the HTTP stack may end the same answer in either
  // of two ways.
  struct Case {
    const char* name;
    Answer answer;
    std::string body;
    // The message, and its log line is "[ModelDownload] " followed by the log text.
    QStringList messages;  // any one of these
  };
  Answer notFound;
  notFound.status = 404;
  // dropAfter closes the connection after that many bytes; with announceLength false there is no
  // Content-Length to show that the body was cut.
  Answer dropped;
  dropped.dropAfter = 2000;
  Answer droppedChunked;
  droppedChunked.dropAfter = 2000;
  droppedChunked.announceLength = false;
  const QString cut = "下载失败: 网络连接已中断。";
  const QString refused = "模型文件验证失败";
  const Case cases[] = {
      {"404", notFound, tinyModel(), {"服务器返回 HTTP 404"}},
      {"dropped", dropped, tinyModel(), {cut}},
      // Without a length, the HTTP stack now and then takes a cut connection for the end of the
      // body; the model check then refuses the truncated file.
      {"dropped, no length", droppedChunked, tinyModel(), {cut, refused}},
      {"not a model", Answer(), garbageModel(), {refused}},
  };
  // Each case starts with no model file and a new downloader, so only the partial file, through
  // its static path, could carry over from the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(modelFile());
    log.clear();
    server.setFile(c.body);
    server.enqueue(c.answer);
    ModelDownloader attempt;
    bool completedCalled = false;
    QObject::connect(&attempt, &ModelDownloader::completed, [&] { completedCalled = true; });
    attempt.start();
    ASSERT_TRUE(waitForEnd(attempt));
    const QString message = attempt.errorMessage();
    EXPECT_TRUE(c.messages.contains(message)) << message.toStdString();
    EXPECT_FALSE(attempt.isCompleted());
    EXPECT_FALSE(completedCalled);
    EXPECT_EQ(modelFolderEntries(), QStringList({"tokens.txt"}));
    EXPECT_FALSE(QFileInfo::exists(partialFile()));
    // The HTTP status message is logged in another form: from character 11 on (the prefix before
    // the code is eleven characters long) the message text is appended to the log's own prefix, so
    // a message ending in 404 gives a log line ending in HTTP 404.
    const QString logLine = message.startsWith("服务器返回 HTTP ")
                                ? "[ModelDownload] 下载失败: HTTP " + message.mid(11)
                                : "[ModelDownload] " + message;
    EXPECT_TRUE(log.lines().contains(logLine)) << log.lines().join("\n").toStdString();

    // The same downloader is started again on a good file; because the failure forgot the partial
    // file, this request must carry no Range.
    server.setFile(tinyModel());
    const size_t before = server.requests().size();
    attempt.start();
    EXPECT_EQ(attempt.errorMessage(), "") << "a new start clears the message";
    ASSERT_TRUE(waitForEnd(attempt));
    EXPECT_TRUE(attempt.isCompleted()) << attempt.errorMessage().toStdString();
    ASSERT_EQ(server.requests().size(), before + 1);
    EXPECT_EQ(server.requests().back().range, "");
    EXPECT_TRUE(readFile(modelFile()) == tinyModel());
  }
}

// A cancel keeps what was received; the next start asks for the rest, and what the server
// answers decides whether the attempt succeeds.
TEST_F(ModelDownloadTest, CancelThenStartAgain) {
  // range chooses how the resumed answer treats the Range header, and message is the resumed
  // attempt's expected error.
  struct Case {
    const char* name;
    Answer::Range range;
    // The file changes on the server between the two attempts.
    bool replaced;
    QString message;        // empty: the resumed attempt completes
    bool validator = true;  // the resumed answer names its version
  };
  const Case cases[] = {
      {"the rest", Answer::Range::honour, false, ""},
      {"a newer file, sent whole", Answer::Range::honour, true, ""},
      {"range ignored, file sent whole", Answer::Range::ignore, false, ""},
      {"another range", Answer::Range::wrongStart, false, "服务器返回 HTTP 206"},
      {"range refused", Answer::Range::unsatisfiable, false, "服务器返回 HTTP 416"},
      // Appending would splice the start of one version to the end of another.
      {"a newer file's rest, If-Range ignored", Answer::Range::ignoreIfRange, true,
       "服务器返回 HTTP 206"},
      {"the rest without naming its version", Answer::Range::honour, false, "服务器返回 HTTP 206",
       false},
  };
  // The reversed bytes have the real model's length, so a splice of one version's first 2000 bytes
  // with the other's rest would have the right size but wrong content, which only the byte
  // comparison below catches.
  std::string older = tinyModel();
  std::reverse(older.begin(), older.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(modelFile());
    log.clear();
    ModelServer source;  // a fresh server: its stall is not released yet
    // This case's server is named in the environment before the downloader is created.
    env.set("TOLVANE_MODEL_URL", source.url().toUtf8());
    // The second argument is the validator the server sends; the first attempt must send it back
    // as If-Range when it resumes.
    source.setFile(c.replaced ? older : tinyModel(), "\"v1\"");
    ModelDownloader attempt;
    int cancels = 0;
    QObject::connect(&attempt, &ModelDownloader::cancelled, [&] { ++cancels; });

    Answer stalled;
    stalled.stallAfter = 2000;
    source.enqueue(stalled);
    attempt.start();
    ASSERT_TRUE(waitUntil([&] { return attempt.downloadedBytes() == 2000; }));
    attempt.cancelDownload();
    EXPECT_FALSE(attempt.isDownloading());
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(attempt.errorMessage(), "");
    // The cancel keeps the 2000 bytes received in the partial file, while the model folder still
    // holds only the token list.
    EXPECT_EQ(QFileInfo(partialFile()).size(), 2000);
    EXPECT_EQ(modelFolderEntries(), QStringList({"tokens.txt"}));
    EXPECT_TRUE(log.lines().contains("[ModelDownload] 下载已取消"));
    // The first response's stall is released so the server can go on to the resumed request.
    source.release();

    // A new file under a new validator stands for a newer version published between the two
    // attempts.
    if (c.replaced) source.setFile(tinyModel(), "\"v2\"");
    Answer resumed;
    resumed.range = c.range;
    // With sendValidator false, the resumed answer does not name its version.
    resumed.sendValidator = c.validator;
    source.enqueue(resumed);
    attempt.start();
    ASSERT_TRUE(waitForEnd(attempt));
    ASSERT_EQ(source.requests().size(), 2u);
    // The resumed request asks for the bytes after the 2000 kept ones, conditional on the first
    // attempt's validator.
    EXPECT_EQ(source.requests()[1].range, "bytes=2000-");
    EXPECT_EQ(source.requests()[1].ifRange, "\"v1\"");
    EXPECT_TRUE(log.lines().contains("[ModelDownload] 恢复下载..."));
    // A 206 that cannot be appended (another start, no validator, or a changed file whose If-Range
    // was ignored) and a 416 both end with the server status message.
    EXPECT_EQ(attempt.errorMessage(), c.message);

    if (c.message.isEmpty()) {
      EXPECT_TRUE(attempt.isCompleted());
      EXPECT_TRUE(readFile(modelFile()) == tinyModel()) << "identical to the served file";
      // Progress after a resume counts the kept bytes too, so both figures equal the whole file's
      // size.
      EXPECT_EQ(attempt.downloadedBytes(), qint64(tinyModel().size()));
      EXPECT_EQ(attempt.totalBytes(), qint64(tinyModel().size()));
    } else {
      // The failed resume is forgotten: the next start begins from the first byte.
      EXPECT_FALSE(attempt.isCompleted());
      EXPECT_EQ(modelFolderEntries(), QStringList({"tokens.txt"}));
      EXPECT_FALSE(QFileInfo::exists(partialFile()));
      // After a failed resume the restart sends no Range and completes from scratch.
      attempt.start();
      ASSERT_TRUE(waitForEnd(attempt));
      EXPECT_EQ(source.requests().back().range, "");
      EXPECT_TRUE(attempt.isCompleted()) << attempt.errorMessage().toStdString();
      EXPECT_TRUE(readFile(modelFile()) == tinyModel());
    }
    EXPECT_FALSE(QFileInfo::exists(partialFile()));
  }
}

TEST_F(ModelDownloadTest, CancelWhileThePartialFileIsUnversionedStartsOver) {
  // Without a version from the server a later Range could splice two different files.
  server.setFile(tinyModel(), "");
  startAndStallAt(2000);
  downloader.cancelDownload();
  EXPECT_FALSE(QFileInfo::exists(partialFile()));
  server.release();
  downloader.start();
  ASSERT_TRUE(waitForEnd(downloader));
  EXPECT_EQ(server.requests().back().range, "");
  EXPECT_TRUE(downloader.isCompleted());
}

TEST_F(ModelDownloadTest, CancelBeforeTheFolderIsReadyStartsNothing) {
  // A cancel straight after start, while the folder is still being prepared, must emit cancelled
  // at once and keep that preparation from starting any request.
  downloader.start();
  downloader.cancelDownload();
  EXPECT_FALSE(downloader.isDownloading());
  EXPECT_EQ(cancelled, 1);

  // Started again at once, while the dropped preparation may still run.
  downloader.start();
  ASSERT_TRUE(waitForEnd(downloader));
  EXPECT_TRUE(downloader.isCompleted()) << downloader.errorMessage().toStdString();
  // Spinning after completion gives a late preparation time to make a second request, which the
  // count of one rules out.
  spinFor(std::chrono::milliseconds(300));
  EXPECT_EQ(server.requests().size(), 1u) << "the dropped preparation started no transfer";
  EXPECT_EQ(completed, 1);
}

// The token list is lost while the model arrives: removed or emptied in the model folder, or
// served empty from beside the model. The model is kept, and the next start, which restores the
// list or fetches it again, checks the model without downloading it again.
TEST_F(ModelDownloadTest, AModelReceivedWholeSurvivesALostTokenList) {
  struct Case {
    const char* name;
    // servedEmpty serves an empty tokens.txt from the server, with no list in the resources; lose
    // spoils the copied list while the model is in transit.
    bool servedEmpty;  // else the resources' list, lost from the model folder while the model
                       // arrives
    std::function<void()> lose;
  };
  const QString tokens = modelDirectory() + "/tokens.txt";
  const Case cases[] = {
      {"removed", false, [&] { EXPECT_TRUE(QFile::remove(tokens)); }},
      {"emptied", false, [&] { EXPECT_TRUE(writeFile(tokens, "")); }},
      {"served empty", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(env.dataHome() + "/Tolvane").removeRecursively();
    ModelServer own;  // a stall of its own: a server's stalls end for good once released
    env.set("TOLVANE_MODEL_URL", own.url().toUtf8());
    own.setFile(tinyModel());
    // Otherwise the resources' list is written again, since an earlier case may have removed it.
    if (c.servedEmpty) {
      QFile::remove(resources() + "/tokens.txt");
      own.setFile("", "\"t0\"", "tokens.txt");
    } else {
      writeFile(resources() + "/tokens.txt", tinyTokens());
    }
    ModelDownloader attempt;
    // The model stalls at 2000 bytes, the list is spoiled, and the release lets the model arrive
    // whole.
    if (c.lose) {
      Answer stalled;
      stalled.stallAfter = 2000;
      own.enqueue(stalled);
      attempt.start();
      EXPECT_TRUE(waitUntil([&] { return attempt.downloadedBytes() == 2000; }))
          << attempt.downloadedBytes();
      c.lose();
      own.release();
    } else {
      attempt.start();
    }
    EXPECT_TRUE(waitForEnd(attempt));
    // The check fails without a usable token list, yet the whole model stays in the partial file
    // and is not deleted.
    EXPECT_EQ(attempt.errorMessage(), "模型文件验证失败");
    EXPECT_FALSE(attempt.isCompleted());
    EXPECT_FALSE(QFileInfo::exists(modelFile()));
    EXPECT_TRUE(readFile(partialFile()) == tinyModel());

    // A good token list under a new validator, which only the served-empty case fetches; the
    // others restore the list from the resources.
    own.setFile(tinyTokens(), "\"t1\"", "tokens.txt");
    const size_t before = own.requests().size();
    attempt.start();
    EXPECT_TRUE(waitForEnd(attempt));
    EXPECT_TRUE(attempt.isCompleted()) << attempt.errorMessage().toStdString();
    // namesRequested lists the names asked for since request index before; the model is never
    // among them, as its kept file is checked instead.
    EXPECT_EQ(own.namesRequested(before),
              c.servedEmpty ? std::vector<std::string>{"tokens.txt"} : std::vector<std::string>{})
        << "the model is not downloaded again";
    EXPECT_EQ(modelFolderEntries(), QStringList({"model.int8.onnx", "tokens.txt"}));
    EXPECT_TRUE(readFile(modelFile()) == tinyModel());
    EXPECT_EQ(readFile(tokens), tinyTokens());
    EXPECT_FALSE(QFileInfo::exists(partialFile()));
    EXPECT_FALSE(QFileInfo::exists(ModelDownloader::partialTokensFile()));
  }
}

// Where the resources hold no token list (a build from source), the model's own is fetched from
// beside the model file, first, and counts towards the same progress.
TEST_F(ModelDownloadTest, TheTokenListComesFromBesideTheModelWhenTheResourcesHaveNone) {
  struct Case {
    const char* name;
    bool inResources;
    std::vector<std::string> requested;
  };
  const Case cases[] = {
      {"the resources' list keeps priority", true, {"model.int8.onnx"}},
      {"none in the resources", false, {"tokens.txt", "model.int8.onnx"}},
  };
  const std::string served = tinyTokens() + "\n";  // told apart from the resources' copy
  // The served list differs from the resources' copy by a trailing newline, one byte the progress
  // total below includes.
  server.setFile(served, "\"t1\"", "tokens.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(env.dataHome() + "/Tolvane").removeRecursively();
    log.clear();
    writeFile(resources() + "/tokens.txt", tinyTokens());
    if (!c.inResources) QFile::remove(resources() + "/tokens.txt");
    const size_t before = server.requests().size();
    ModelDownloader attempt;
    attempt.start();
    ASSERT_TRUE(waitForEnd(attempt));
    EXPECT_TRUE(attempt.isCompleted()) << attempt.errorMessage().toStdString();
    EXPECT_EQ(server.namesRequested(before), c.requested);
    EXPECT_EQ(modelFolderEntries(), QStringList({"model.int8.onnx", "tokens.txt"}));
    EXPECT_EQ(readFile(modelDirectory() + "/tokens.txt"), c.inResources ? tinyTokens() : served);
    EXPECT_TRUE(readFile(modelFile()) == tinyModel());
    // With no list in the resources, the total is the model's size plus the served list's size,
    // both transfers counting towards one progress.
    const qint64 all = qint64(tinyModel().size() + (c.inResources ? 0 : served.size()));
    EXPECT_EQ(attempt.downloadedBytes(), all);
    EXPECT_EQ(attempt.totalBytes(), all);
    EXPECT_FALSE(QFileInfo::exists(ModelDownloader::partialTokensFile()));
    if (!c.inResources) {
      // The token address ends in tokens.txt under the same resolve/main path as the model file.
      EXPECT_TRUE(log.lines().contains("[ModelDownload] 开始下载: " +
                                       ModelDownloader::tokensURL().toString()));
      EXPECT_TRUE(ModelDownloader::tokensURL().toString().endsWith("/resolve/main/tokens.txt"));
    }
  }
}

// A failed attempt without resources leaves the model folder empty and forgets both files.
TEST_F(ModelDownloadTest, TokenListFailures) {
  struct Case {
    const char* name;
    std::function<void(ModelServer&)> arrange;
    QString message;
  };
  const std::string tokens = tinyTokens();
  Answer dropped;
  // The token list is fetched first, so a drop after 20 bytes lands inside it.
  dropped.dropAfter = 20;
  Answer modelDropped;
  modelDropped.dropAfter = 2000;
  const Case cases[] = {
      {"dropped during the token list", [&](ModelServer& s) { s.enqueue(dropped); },
       "下载失败: 网络连接已中断。"},
      {"dropped during the model",
       [&](ModelServer& s) {
         // The token list gets a normal answer and the following model request is cut after 2000
         // bytes.
         s.enqueue(Answer());
         s.enqueue(modelDropped);
       },
       "下载失败: 网络连接已中断。"},
      {"a token list that does not fit the model",
       [&](ModelServer& s) {
         // This list transfers whole but does not fit the model, so the model check refuses it.
         s.setFile(
             readFile(QStringLiteral(TOLVANE_TINY_MODELS_DIR "/broken/garbage-tokens/tokens.txt")),
             "\"t1\"", "tokens.txt");
       },
       "模型文件验证失败"},
      {"no token list beside the model", [&](ModelServer& s) { s.removeFile("tokens.txt"); },
       "服务器返回 HTTP 404"},
  };
  // With no list in the resources, every case fetches it from the server.
  QFile::remove(resources() + "/tokens.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(env.dataHome() + "/Tolvane").removeRecursively();
    // Restored for each case, since a case may change or remove it.
    server.setFile(tokens, "\"t1\"", "tokens.txt");
    c.arrange(server);
    ModelDownloader attempt;
    attempt.start();
    ASSERT_TRUE(waitForEnd(attempt));
    EXPECT_EQ(attempt.errorMessage(), c.message);
    EXPECT_FALSE(attempt.isCompleted());
    // Unlike the failures with a resources list, the fetched token list is removed too.
    EXPECT_TRUE(modelFolderEntries().isEmpty()) << modelFolderEntries().join(", ").toStdString();
    EXPECT_FALSE(QFileInfo::exists(partialFile()));
    EXPECT_FALSE(QFileInfo::exists(ModelDownloader::partialTokensFile()));

    server.setFile(tokens, "\"t1\"", "tokens.txt");
    const size_t before = server.requests().size();
    attempt.start();
    ASSERT_TRUE(waitForEnd(attempt));
    EXPECT_TRUE(attempt.isCompleted()) << attempt.errorMessage().toStdString();
    // Exactly one request per file, the first without a Range.
    ASSERT_EQ(server.requests().size(), before + 2) << "both files again, from the first byte";
    EXPECT_EQ(server.requests()[before].range, "");
    EXPECT_EQ(readFile(modelDirectory() + "/tokens.txt"), tokens);
  }
}

// A cancel while the token list arrives keeps it; the next start asks for its rest.
TEST_F(ModelDownloadTest, ATokenListCancelledHalfwayResumes) {
  QFile::remove(resources() + "/tokens.txt");
  server.setFile(tinyTokens(), "\"t1\"", "tokens.txt");
  // Here the stall falls inside the token list, which is fetched before the model.
  startAndStallAt(20);
  downloader.cancelDownload();
  // The cancel keeps the 20 bytes received in the partial token file.
  EXPECT_EQ(QFileInfo(ModelDownloader::partialTokensFile()).size(), 20);
  server.release();
  downloader.start();
  ASSERT_TRUE(waitForEnd(downloader));
  EXPECT_TRUE(downloader.isCompleted()) << downloader.errorMessage().toStdString();
  // The stalled request, the rest of the token list, then the model.
  ASSERT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.requests()[1].name, "tokens.txt");
  EXPECT_EQ(server.requests()[1].range, "bytes=20-");
  EXPECT_EQ(server.requests()[1].ifRange, "\"t1\"");
  EXPECT_EQ(readFile(modelDirectory() + "/tokens.txt"), tinyTokens());
}

TEST_F(ModelDownloadTest, TransferTimeOuts) {
  struct Case {
    const char* name;
    std::chrono::milliseconds resource;
    std::chrono::milliseconds request;
  };
  // Each case sets one timeout short and the other long, so either alone must end the stalled
  // transfer with the timeout message.
  const Case cases[] = {
      {"whole transfer", std::chrono::milliseconds(400), std::chrono::seconds(60)},
      {"nothing received", std::chrono::seconds(3600), std::chrono::milliseconds(400)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelServer silent;
    env.set("TOLVANE_MODEL_URL", silent.url().toUtf8());
    silent.setFile(tinyModel());
    Answer stalled;
    stalled.stallAfter = 2000;
    // The default answer stalls every request, including any that follows the first.
    silent.setDefaultAnswer(stalled);
    ModelDownloader attempt;
    attempt.setResourceTimeout(c.resource);
    attempt.setRequestTimeout(c.request);
    attempt.start();
    ASSERT_TRUE(waitForEnd(attempt));
    EXPECT_EQ(attempt.errorMessage(), "下载失败: 请求超时。");
    EXPECT_TRUE(log.lines().contains("[ModelDownload] 下载失败: 请求超时。"));
    EXPECT_EQ(modelFolderEntries(), QStringList({"tokens.txt"}));
    EXPECT_FALSE(QFileInfo::exists(partialFile()));
  }
}

// A failure while preparing the folders ends the attempt before any request and before any line
// under the download log prefix.
TEST_F(ModelDownloadTest, FolderPreparationFailures) {
  struct Case {
    const char* name;
    std::function<void(TempEnvironment&)> arrange;
    QString message;  // a prefix when it ends with ": "
  };
  const Case cases[] = {
      {"a file where the model folders go",
       [](TempEnvironment& home) {
         // A file at the path of the model folders' parent keeps the model folder from being
         // created.
         writeFile(home.dataHome() + "/Tolvane/Models/ASR", "not a folder");
       },
       "创建目录失败: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempEnvironment home;  // a fresh home for each case
    writeFile(resources() + "/tokens.txt", tinyTokens());
    log.clear();
    c.arrange(home);
    ModelDownloader attempt;
    attempt.start();
    ASSERT_TRUE(waitForEnd(attempt));
    // A prefix message needs some detail after the prefix, not the prefix alone.
    if (c.message.endsWith(": ")) {
      EXPECT_TRUE(attempt.errorMessage().startsWith(c.message) &&
                  attempt.errorMessage().size() > c.message.size())
          << attempt.errorMessage().toStdString();
    } else {
      EXPECT_EQ(attempt.errorMessage(), c.message);
    }
    EXPECT_FALSE(attempt.isCompleted());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(log.linesStartingWith("[ModelDownload]").isEmpty());
  }
}

TEST_F(ModelDownloadTest, FilesAlreadyInTheModelFolder) {
  // A token list already there is used as it is, unless it is empty (cut short): then it is
  // replaced like a missing one. An earlier model file is replaced.
  const struct {
    // copied says whether the log should show the resources' list being copied into the folder.
    const char* name;
    std::string tokensInFolder;
    std::string tokensInResources;
    std::string modelInFolder;
    bool copied;
  } cases[] = {
      {"a token list and a broken model", tinyTokens(), "other tokens 0\n", garbageModel(), false},
      {"an empty token list and model", "", tinyTokens(), "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    writeFile(modelDirectory() + "/tokens.txt", c.tokensInFolder);
    writeFile(resources() + "/tokens.txt", c.tokensInResources);
    writeFile(modelFile(), c.modelInFolder);
    ModelDownloader attempt;
    attempt.start();
    ASSERT_TRUE(waitForEnd(attempt));
    EXPECT_TRUE(attempt.isCompleted()) << attempt.errorMessage().toStdString();
    EXPECT_EQ(readFile(modelDirectory() + "/tokens.txt"), tinyTokens());
    EXPECT_TRUE(readFile(modelFile()) == tinyModel());
    EXPECT_EQ(log.lines().filter("tokens.txt 已拷贝到").size(), c.copied ? 1 : 0);
  }
}

TEST_F(ModelDownloadTest, AModelThatCannotBeMovedIntoPlace) {
  // A folder holding a file sits where the model file goes, so the move into place fails.
  writeFile(modelFile() + "/occupied", "a folder where the model file goes");
  downloader.start();
  ASSERT_TRUE(waitForEnd(downloader));
  EXPECT_FALSE(downloader.isCompleted());
  EXPECT_EQ(completed, 0);
  const QString message = downloader.errorMessage();
  // The prefix is eight characters long, so the length check asks for some detail after it.
  ASSERT_TRUE(message.startsWith("保存文件失败: ") && message.size() > 8) << message.toStdString();
  EXPECT_TRUE(log.lines().contains("[ModelDownload] " + message));
  // The partial file is removed even though the received model was whole.
  EXPECT_FALSE(QFileInfo::exists(partialFile()));
}

// Search order: tokens.txt at the resources' top level, then inside a Models/ASR subfolder, then
// Models/ASR itself; an empty file or a folder of that name does not count.
TEST(TokensInBundleTest, FirstPlaceThatHoldsOneWins) {
  struct Case {
    const char* name;
    QStringList files;  // relative to the resources; "dir/" makes a folder
    QString expected;   // empty: none found
    QStringList emptyFiles = {};
  };
  const Case cases[] = {
      {"top level first",
       {"tokens.txt", "Models/ASR/a/tokens.txt", "Models/ASR/tokens.txt"},
       "tokens.txt"},
      {"a model subfolder before the folder itself",
       {"Models/ASR/a/tokens.txt", "Models/ASR/tokens.txt"},
       "Models/ASR/a/tokens.txt"},
      {"the folder itself",
       {"Models/ASR/b/model.onnx", "Models/ASR/tokens.txt"},
       "Models/ASR/tokens.txt"},
      {"a folder of that name is no file", {"tokens.txt/", "Models/ASR/a/tokens.txt/"}, ""},
      {"an empty one is none",
       {"Models/ASR/a/tokens.txt"},
       "Models/ASR/a/tokens.txt",
       {"tokens.txt", "Models/ASR/tokens.txt"}},
      {"nothing", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir resources;
    for (const QString& file : c.files) {
      if (file.endsWith('/')) {
        QDir().mkpath(resources.path() + "/" + file);
      } else {
        // Non-empty content, so the file counts as a token list.
        writeFile(resources.path() + "/" + file, "x 0\n");
      }
    }
    for (const QString& file : c.emptyFiles) writeFile(resources.path() + "/" + file, "");
    const auto found = ModelDownloader::findTokensInBundle(resources.path());
    // value_or turns no match into "none" so both outcomes compare as strings.
    EXPECT_EQ(found.value_or("none").toStdString(),
              c.expected.isEmpty() ? "none" : (resources.path() + "/" + c.expected).toStdString());
  }
}

TEST(ModelAddressTest, AccountThenTheModelsPath) {
  TempEnvironment env;
  env.set("TOLVANE_MODEL_URL", std::nullopt);
  const QUrl url = ModelDownloader::modelURL();
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_FALSE(url.host().isEmpty());
  // Five segments: an account, the model's name, resolve, main and the file; the account is left
  // unchecked.
  const QStringList segments = url.path().split('/', Qt::SkipEmptyParts);
  ASSERT_EQ(segments.size(), 5) << url.toString().toStdString();
  EXPECT_EQ(segments.mid(1).join('/'),
            "sherpa-onnx-paraformer-zh-2023-09-14/resolve/main/model.int8.onnx");

  // An address from the environment is used exactly as given, while the model folder stays named
  // after the model whatever the address.
  env.set("TOLVANE_MODEL_URL", "http://127.0.0.1:9/m.onnx");
  EXPECT_EQ(ModelDownloader::modelURL(), QUrl("http://127.0.0.1:9/m.onnx"));
  EXPECT_EQ(ModelDownloader::modelDirectory(),
            env.dataHome() + "/Tolvane/Models/ASR/sherpa-onnx-paraformer-zh-2023-09-14");
}

}  // namespace
