/*
 * Runs the download view model against the fixture's local model server. One test covers the
 * completed and cancelled endings and their callbacks; the other covers the byte counts, the
 * progress fraction and the progress text while a transfer is held mid-way.
 */
#include "ui/download/model_download_view_model.h"

#include "speech/model_download_fixture.h"

using namespace tolvane;
using namespace tolvane::test;
using Answer = ModelServer::Answer;

namespace {

class ModelDownloadViewModelTest : public ModelDownloadEnvironment {};

// A whole download shows the whole progress and runs the end once; a cancel runs its own.
TEST_F(ModelDownloadViewModelTest, TheEndsOfADownload) {
  // These counts carry across both blocks, so the second block's checks also show that the first
  // completion did not fire again.
  int completed = 0;
  int cancelled = 0;
  {
    ModelDownloadViewModel viewModel;
    viewModel.onCompleted = [&] { ++completed; };
    viewModel.onCancelled = [&] { ++cancelled; };
    viewModel.start();
    ASSERT_TRUE(waitForEnd(viewModel));
    EXPECT_TRUE(viewModel.isCompleted()) << viewModel.errorMessage().toStdString();
    EXPECT_EQ(viewModel.progress(), 1.0);
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(cancelled, 0);
  }
  {
    ModelDownloadViewModel viewModel;
    viewModel.onCompleted = [&] { ++completed; };
    viewModel.onCancelled = [&] { ++cancelled; };
    Answer stalled;
    stalled.stallAfter = 2000;
    server.enqueue(stalled);
    QFile::remove(modelFile());
    viewModel.start();
    ASSERT_TRUE(waitUntil([&] { return viewModel.downloadedBytes() == 2000; }));
    // The counts are read straight after this call, so onCancelled must run inside cancelDownload
    // itself.
    viewModel.cancelDownload();
    EXPECT_FALSE(viewModel.isDownloading());
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(cancelled, 1);
  }
}

TEST_F(ModelDownloadViewModelTest, ProgressWhileReceiving) {
  struct Case {
    bool announceLength;
    const char* text;
    qint64 total;
    double progress;
  };
  // 3145728 bytes is 3 MB and the stall at 1572864 is 1.5 MB. With the length announced, progress
  // is 1572864 / 3145728 = 0.5; without it, the total and progress stay 0 and the text drops the
  // total.
  const Case cases[] = {
      {true, "已下载 1.5 MB / 3.0 MB", 3145728, 0.5},
      {false, "已下载 1.5 MB", 0, 0.0},
  };
  server.setFile(std::string(3145728, 'x'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ModelDownloadViewModel fresh;
    EXPECT_EQ(fresh.progressText(), "");
    Answer answer;
    answer.announceLength = c.announceLength;
    answer.stallAfter = 1572864;
    server.enqueue(answer);
    fresh.start();
    ASSERT_TRUE(waitUntil([&] { return fresh.downloadedBytes() == 1572864; }))
        << fresh.downloadedBytes();
    EXPECT_EQ(fresh.totalBytes(), c.total);
    EXPECT_EQ(fresh.progress(), c.progress);
    EXPECT_EQ(fresh.progressText(), c.text);
    fresh.cancelDownload();
  }
}

}  // namespace
