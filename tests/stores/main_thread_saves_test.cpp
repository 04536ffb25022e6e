// The main thread never waits on the disk for a save: the commit of a dictation, a word added to
// the dictionary and a settings change leave every write and fsync of their saves to the writer.
//
// The calls that reach the disk are taken over in this program and counted by the thread making
// them.

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

#include "platform/notification_center.h"
#include "settings/notifications.h"
#include "stores/usage_stats.h"
#include "stores/user_dictionary.h"
#include "stores_fixture.h"

namespace {

std::atomic<bool> watching{false};
pthread_t watchedThread;
std::atomic<int> onWatchedThread{0};
std::atomic<int> onOtherThreads{0};

void noteDiskCall() {
  if (!watching.load()) return;
  if (pthread_equal(pthread_self(), watchedThread)) {
    ++onWatchedThread;
  } else {
    ++onOtherThreads;
  }
}

template <class Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  noteDiskCall();
  static const auto call = real<int (*)(int)>("fsync");
  return call(fd);
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  noteDiskCall();
  static const auto call = real<int (*)(int, const char*, int, const char*)>("renameat");
  return call(fromFolder, from, toFolder, to);
}

using namespace tolvane;
using test::StoresTest;

namespace {

class MainThreadSavesTest : public StoresTest {
 protected:
  ~MainThreadSavesTest() override { watching = false; }
};

TEST_F(MainThreadSavesTest, TheCommitPathAndOtherChangesNeverWriteOnTheCallingThread) {
  UsageStats stats(settings, api, standard());
  UserDictionary dictionary(settings, api, suite());
  for (int i = 0; i < 100; ++i)
    dictionary.addEntry(QStringLiteral("词%1").arg(i), DictionaryCategory::term);
  UserDefaults::flush();

  watchedThread = pthread_self();
  onWatchedThread = 0;
  onOtherThreads = 0;
  watching = true;
  NotificationCenter::defaultCenter().post(Notifications::startRecording);
  NotificationCenter::defaultCenter().post(Notifications::commitText,
                                           {{Notifications::Key::text, QStringLiteral("你好")},
                                            {Notifications::Key::rawText, QStringLiteral("你好")}});
  dictionary.addEntry(QStringLiteral("新词"), DictionaryCategory::person);
  settings.setLlmTimeoutSeconds(12);
  UserDefaults::flush();
  watching = false;

  EXPECT_EQ(onWatchedThread.load(), 0) << "the calling thread wrote a file";
  EXPECT_GT(onOtherThreads.load(), 0) << "the saves were written";
  EXPECT_EQ(stats.history().size(), 1);
  EXPECT_EQ(UserDictionary(settings, api, suite()).entries().size(), 101);
}

}  // namespace
