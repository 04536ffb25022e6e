#include "app/single_instance.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/temp_environment.h"
#include "support/wait.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// The launches' lock calls the disk's sync on this thread, counted while watched.
std::atomic<bool> watchingSyncs{false};
pthread_t syncWatchedThread;
std::atomic<int> syncsOnWatchedThread{0};

void noteSync() {
  if (watchingSyncs && pthread_equal(pthread_self(), syncWatchedThread)) ++syncsOnWatchedThread;
}

}  // namespace

extern "C" int fsync(int fd) {
  noteSync();
  static const auto call = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  return call(fd);
}

extern "C" int fdatasync(int fd) {
  noteSync();
  static const auto call = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  return call(fd);
}

namespace {

// A later launch's claim, made on a thread of its own while this thread's event loop lets the
// first launch answer.
template <class Claim>
SingleInstance::Claim whileTheFirstAnswers(Claim claim) {
  auto result = std::async(std::launch::async, claim);
  EXPECT_TRUE(waitUntil(
      [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  return result.get();
}

TEST(SingleInstanceTest, ALaterLaunchAsksTheFirstToShowItself) {
  TempEnvironment env;
  const QString socket = env.root() + "/tolvane.sock";
  SingleInstance first(socket);
  ASSERT_EQ(first.claim(), SingleInstance::Claim::primary);
  int requests = 0;
  QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++requests; });

  LogCapture lines;
  EXPECT_EQ(whileTheFirstAnswers([&] { return SingleInstance(socket).claim(); }),
            SingleInstance::Claim::secondary);
  EXPECT_TRUE(waitUntil([&] { return requests == 1; }));
  EXPECT_FALSE(lines.lines().join('\n').contains("没有回应"));
}

// A first launch whose event loop is held (here: this thread asks, and runs no loop meanwhile)
// has its connection made by the system, but never answers: the later launch says so.
TEST(SingleInstanceTest, ARunningInstanceThatDoesNotAnswerIsSaidSo) {
  TempEnvironment env;
  const QString socket = env.root() + "/tolvane.sock";
  SingleInstance first(socket);
  ASSERT_EQ(first.claim(), SingleInstance::Claim::primary);
  LogCapture lines;
  EXPECT_EQ(SingleInstance(socket).claim(), SingleInstance::Claim::secondary);
  EXPECT_TRUE(
      lines.lines().contains("[Tolvane] ⚠️ 已有一个Tolvane在运行，但它没有回应"))
      << lines.lines().join('\n').toStdString();
}

// Start-up waits for no disk: the lock is made without a sync, and is a lock all the same, naming
// its holder to a later launch; it goes with its instance.
TEST(SingleInstanceTest, TheLockIsMadeWithoutWaitingForTheDisk) {
  TempEnvironment env;
  const QString socket = env.root() + "/tolvane.sock";
  const QString lock = socket + ".lock";
  {
    syncWatchedThread = pthread_self();
    syncsOnWatchedThread = 0;
    watchingSyncs = true;
    SingleInstance first(socket);
    const SingleInstance::Claim claim = first.claim();
    watchingSyncs = false;
    ASSERT_EQ(claim, SingleInstance::Claim::primary);
    EXPECT_EQ(syncsOnWatchedThread.load(), 0);

    QLockFile other(lock);
    EXPECT_FALSE(other.tryLock(0));
    qint64 pid = 0;
    QString host, application;
    ASSERT_TRUE(other.getLockInfo(&pid, &host, &application));
    EXPECT_EQ(pid, QCoreApplication::applicationPid());
  }
  EXPECT_FALSE(QFileInfo::exists(lock));
  QLockFile next(lock);
  EXPECT_TRUE(next.tryLock(0)) << "the lock went with its instance";
}

TEST(SingleInstanceTest, ASocketLeftBehindDoesNotStopTheNextLaunch) {
  TempEnvironment env;
  const QString socket = env.root() + "/tolvane.sock";
  {
    QFile stale(socket);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  }
  SingleInstance instance(socket);
  EXPECT_EQ(instance.claim(), SingleInstance::Claim::primary);
}

// Counts the times someone opened a FIFO for reading while it is watched: opening it for
// writing without waiting succeeds only then, and lets that reader go on (to the end of the file).
class FifoReaders {
 public:
  explicit FifoReaders(const QString& fifo) : path_(QFile::encodeName(fifo)) {
    if (path_.isEmpty()) return;
    watcher_ = std::thread([this] {
      while (!stop_) {
        const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          ++readers_;
          ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~FifoReaders() { stopWatching(); }
  int stopWatching() {
    stop_ = true;
    if (watcher_.joinable()) watcher_.join();
    return readers_;
  }

 private:
  QByteArray path_;
  std::thread watcher_;
  std::atomic<bool> stop_{false};
  std::atomic<int> readers_{0};
};

// Only a lock that names a living holder means another instance. Anything else in the lock's
// place, or a folder without room for it, ends the launch with a line of its own, at once; what
// is there is never opened to read (a FIFO would hold the launch for ever).
TEST(SingleInstanceTest, ALockThatCannotBeMadeIsNoOtherInstance) {
  TempEnvironment env;
  const QString socket = env.root() + "/tolvane.sock";
  const QString lock = socket + ".lock";
  const QString fifo = env.root() + "/fifo";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    QString fifo;  // the FIFO the lock's place leads to
  };
  const std::vector<Case> cases = {
      {"a folder in its place", [&] { QDir().mkpath(lock); }, {}},
      {"a file without a holder",
       [&] {
         QFile file(lock);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         file.write("not a lock\n");
       },
       {}},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0); }, lock},
      {"a socket",
       [&] {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address = {};
         address.sun_family = AF_UNIX;
         const QByteArray path = QFile::encodeName(lock);
         ASSERT_LT(size_t(path.size()), sizeof address.sun_path);
         std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       },
       {}},
      {"a link to a FIFO",
       [&] {
         ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
         ASSERT_TRUE(QFile::link(fifo, lock));
       },
       fifo},
  };
  for (const Case& fault : cases) {
    SCOPED_TRACE(fault.name);
    fault.prepare();
    LogCapture lines;
    FifoReaders readers(fault.fifo);
    SingleInstance instance(socket);
    EXPECT_EQ(instance.claim(), SingleInstance::Claim::refused);
    EXPECT_EQ(readers.stopWatching(), 0) << "the launch opened the FIFO and waited for a writer";
    const QString log = lines.lines().join('\n');
    EXPECT_TRUE(log.contains("[Tolvane] ❌ 无法创建单实例锁 " + lock + "（该位置已被其他文件占用）"))
        << log.toStdString();
    EXPECT_FALSE(log.contains("没有回应")) << log.toStdString();
    QDir(lock).removeRecursively();
    QFile::remove(lock);
    QFile::remove(fifo);
  }
  // A lock held by a living process is another instance, even one that does not answer.
  QLockFile held(lock);
  ASSERT_TRUE(held.tryLock(0));
  LogCapture lines;
  EXPECT_EQ(SingleInstance(socket).claim(), SingleInstance::Claim::secondary);
  EXPECT_TRUE(
      lines.lines().contains("[Tolvane] ⚠️ 已有一个Tolvane在运行，但它没有回应"));
}

// Every spelling of the display, and every display, shares one instance per set of files: two
// would each rewrite the settings from their own memory.
TEST(SingleInstanceTest, OnePerSetOfFilesWhateverTheDisplay) {
  TempEnvironment env;
  env.set("XDG_RUNTIME_DIR", env.root().toUtf8());
  ASSERT_EQ(::chmod(QFile::encodeName(env.root()).constData(), 0700), 0);
  env.set("DISPLAY", ":71");
  SingleInstance first;
  ASSERT_EQ(first.claim(), SingleInstance::Claim::primary);
  for (const char* display : {":71.0", "unix:71", ":72"}) {
    env.set("DISPLAY", display);
    EXPECT_EQ(whileTheFirstAnswers([] { return SingleInstance().claim(); }),
              SingleInstance::Claim::secondary)
        << display;
  }
  // The same folders spelled otherwise are the same files; other folders are another instance.
  env.set("XDG_CONFIG_HOME", (env.configHome() + "/../config/").toUtf8());
  EXPECT_EQ(whileTheFirstAnswers([] { return SingleInstance().claim(); }),
            SingleInstance::Claim::secondary);
  env.set("XDG_DATA_HOME", (env.root() + "/other").toUtf8());
  EXPECT_EQ(SingleInstance().claim(), SingleInstance::Claim::primary);
}

// Without XDG_RUNTIME_DIR the socket and lock go to a folder of this user's own in the temporary
// folder; one that someone else made, or that others may enter, is never used.
TEST(SingleInstanceTest, TheSocketAndLockLiveWhereOnlyThisUserReaches) {
  TempEnvironment env;
  env.set("XDG_RUNTIME_DIR", std::nullopt);
  env.set("TMPDIR", env.root().toUtf8());
  const QString folder = QStringLiteral("%1/tolvane-%2").arg(env.root()).arg(getuid());

  const QString socket = SingleInstance::defaultSocketPath();
  EXPECT_TRUE(socket.startsWith(folder + "/")) << socket.toStdString();
  struct stat info = {};
  ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Each case leaves the folder as another local user could have, before the launch.
  const QString elsewhere = env.root() + "/elsewhere";
  const QString runtime = env.root() + "/runtime";
  auto privateFolder = [](const QString& path) {
    QDir().mkpath(path);
    ::chmod(QFile::encodeName(path).constData(), 0700);
  };
  struct Case {
    const char* name;
    bool needsRoot;  // gives a folder to another user
    std::function<void()> prepare;
  };
  const std::vector<Case> cases = {
      {"open to others", false,
       [&] {
         privateFolder(folder);
         ::chmod(QFile::encodeName(folder).constData(), 0733);
       }},
      {"a link to a private folder", false,
       [&] {
         privateFolder(elsewhere);
         QFile::link(elsewhere, folder);
       }},
      {"another user's", true,
       [&] {
         privateFolder(folder);
         ::chown(QFile::encodeName(folder).constData(), 65534, 65534);
       }},
      {"another user's runtime folder, and an open one", true,
       [&] {
         privateFolder(runtime);
         ::chown(QFile::encodeName(runtime).constData(), 65534, 65534);
         env.set("XDG_RUNTIME_DIR", runtime.toUtf8());
         privateFolder(folder);
         ::chmod(QFile::encodeName(folder).constData(), 0755);
       }},
  };
  QStringList notRun;
  for (const Case& fault : cases) {
    SCOPED_TRACE(fault.name);
    if (fault.needsRoot && ::geteuid() != 0) {
      notRun << QString::fromUtf8(fault.name);
      continue;
    }
    QFile::remove(folder);
    QDir(folder).removeRecursively();
    fault.prepare();
    EXPECT_EQ(SingleInstance::defaultSocketPath(), QString());
    EXPECT_EQ(SingleInstance(SingleInstance::defaultSocketPath()).claim(),
              SingleInstance::Claim::refused);
    for (const QString& place : {folder, elsewhere, runtime}) {
      EXPECT_TRUE(QDir(place).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty())
          << place.toStdString();
    }
  }
  if (!notRun.isEmpty()) {
    GTEST_SKIP() << "the other rows passed; these need root: " << notRun.join("; ").toStdString();
  }
}

}  // namespace
