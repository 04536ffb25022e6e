// The main thread never waits on the disk or the keyring for a save: the commit of a dictation, a
// word added to the dictionary, a settings change, turning launch at login on, and reading,
// saving and deleting the sign-in token leave every write, fsync and rename of their files and
// every call to the keyring to other threads.
//
// The calls that wait are taken over in this program and counted by the thread making them:
// syncs, renames and links, writes to regular files (the standard streams aside, where the log
// goes), and the keyring's calls (which may wait for the person to type its password); those
// answer here as a keyring holding nothing would.

// GLib's headers use "signals" as a name, which Qt defines as a keyword: include them first.
#include <libsecret/secret.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <QFile>

#include <atomic>
#include <chrono>

#include "platform/keychain.h"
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
std::atomic<int> keyringCallsElsewhere{0};

void noteDiskCall() {
  if (!watching.load()) return;
  if (pthread_equal(pthread_self(), watchedThread)) {
    ++onWatchedThread;
  } else {
    ++onOtherThreads;
  }
}

void noteKeyringCall() {
  noteDiskCall();
  if (watching.load() && !pthread_equal(pthread_self(), watchedThread)) ++keyringCallsElsewhere;
}

void noteWrite(int fd) {
  if (!watching.load() || fd <= STDERR_FILENO) return;
  struct stat status;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) noteDiskCall();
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

extern "C" int fdatasync(int fd) {
  noteDiskCall();
  static const auto call = real<int (*)(int)>("fdatasync");
  return call(fd);
}

extern "C" int rename(const char* from, const char* to) {
  noteDiskCall();
  static const auto call = real<int (*)(const char*, const char*)>("rename");
  return call(from, to);
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  noteDiskCall();
  static const auto call = real<int (*)(int, const char*, int, const char*)>("renameat");
  return call(fromFolder, from, toFolder, to);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                         unsigned flags) {
  noteDiskCall();
  static const auto call = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return call(fromFolder, from, toFolder, to, flags);
}

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  noteDiskCall();
  static const auto call = real<int (*)(int, const char*, int, const char*, int)>("linkat");
  return call(fromFolder, from, toFolder, to, flags);
}

extern "C" ssize_t write(int fd, const void* bytes, size_t size) {
  noteWrite(fd);
  static const auto call = real<ssize_t (*)(int, const void*, size_t)>("write");
  return call(fd, bytes, size);
}

extern "C" ssize_t pwrite64(int fd, const void* bytes, size_t size, off_t offset) {
  noteWrite(fd);
  static const auto call = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
  return call(fd, bytes, size, offset);
}

extern "C" ssize_t writev(int fd, const struct iovec* parts, int count) {
  noteWrite(fd);
  static const auto call = real<ssize_t (*)(int, const struct iovec*, int)>("writev");
  return call(fd, parts, count);
}

// The service object: any object will do, as every call made on it is one of those below.
extern "C" SecretService* secret_service_get_sync(SecretServiceFlags, GCancellable*, GError**) {
  return static_cast<SecretService*>(g_object_new(G_TYPE_OBJECT, nullptr));
}

extern "C" gboolean secret_service_store_sync(SecretService*, const SecretSchema*, GHashTable*,
                                              const gchar*, const gchar*, SecretValue*,
                                              GCancellable*, GError**) {
  noteKeyringCall();
  return TRUE;
}

extern "C" gboolean secret_service_clear_sync(SecretService*, const SecretSchema*, GHashTable*,
                                              GCancellable*, GError**) {
  noteKeyringCall();
  return FALSE;
}

extern "C" GList* secret_service_search_sync(SecretService*, const SecretSchema*, GHashTable*,
                                             SecretSearchFlags, GCancellable*, GError**) {
  noteKeyringCall();
  return nullptr;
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
  settings.setLaunchAtLogin(true);
  {
    // The desktop's keychain: the token read at start, saved at a sign-in, deleted at sign-out.
    Keychain::setShared(nullptr);
    AppSettings session;
    session.setAuthToken(QStringLiteral("tok"));
    session.clearSession();
    ASSERT_TRUE(AppSettings::waitForKeychain(std::chrono::seconds(60)));
  }
  AppSettings::flushLaunchAtLogin();
  UserDefaults::flush();
  watching = false;

  EXPECT_EQ(onWatchedThread.load(), 0) << "the calling thread wrote a file or asked the keyring";
  EXPECT_GT(onOtherThreads.load(), 0) << "the saves were written";
  EXPECT_GE(keyringCallsElsewhere.load(), 3) << "the keyring was asked";
  EXPECT_EQ(stats.history().size(), 1);
  EXPECT_EQ(UserDictionary(settings, api, suite()).entries().size(), 101);
  EXPECT_TRUE(QFile::exists(env.configHome() + "/autostart/tolvane.desktop"));
}

}  // namespace
