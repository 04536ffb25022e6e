/*
 * POSIX helpers for private files: the text for an errno, opening a folder without following a
 * symbolic link (making it private first when asked), and reading a descriptor to its end.
 */
#include "file_descriptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tolvane {

QString systemError(int code) {
  return QString::fromLocal8Bit(std::strerror(code));
}

QString openFailure(int code, int folder, const QByteArray& name) {
  struct stat info {};
  // Looks at the name itself, not at its target, so that a symbolic link refused by O_NOFOLLOW is
  // reported as a link rather than by the bare errno text.
  const int looked = folder < 0 ? ::lstat(name.constData(), &info)
                                : ::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW);
  if (looked == 0 && S_ISLNK(info.st_mode)) return QStringLiteral("是符号链接，不会跟随");
  return systemError(code);
}

FileDescriptor openFolder(const QString& path, bool create, QString& error) {
  const QByteArray encoded = QFile::encodeName(path);
  if (create) {
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent)) {
      error = QStringLiteral("无法创建文件夹 %1").arg(parent);
      return FileDescriptor();
    }
    // mkpath gives the parents its default modes; only the last folder gets kPrivateFolder, and
    // one already there is kept as it is.
    if (::mkdir(encoded.constData(), kPrivateFolder) != 0 && errno != EEXIST) {
      error = systemError(errno);
      return FileDescriptor();
    }
  }
  FileDescriptor folder(
      ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) error = openFailure(errno, -1, encoded);
  return folder;
}

bool readAll(int fd, QByteArray& bytes, QString& error) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // Interrupted by a signal before reading anything: read again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = systemError(errno);
      return false;
    }
    if (n == 0) return true;
    bytes.append(buffer, n);
  }
}

}  // namespace tolvane
