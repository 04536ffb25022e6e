/*
 * Saves a file by writing a uniquely named sibling in the same open folder and renaming it over
 * the target, and recognises the names of such siblings. Each temporary name is the target name, a
 * fixed mark and six random letters or digits, and isTemporaryOf accepts exactly that shape.
 */
#include "atomic_file_write.h"

#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "file_descriptor.h"

namespace tolvane {
namespace {
constexpr char kTemporaryMark[] = ".tolvane-save-";
constexpr int kTemporarySuffixLength = 6;
}  // namespace

QString writeAtomically(int folder, const QByteArray& name, const QByteArray& bytes) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  QByteArray temporary;
  FileDescriptor file;
  // O_EXCL makes a name already in use fail with EEXIST, which draws a fresh suffix. Any other
  // error ends the call at once, and 100 collisions in a row report EEXIST.
  for (int attempt = 0; attempt < 100 && !file; ++attempt) {
    temporary = name + kTemporaryMark;
    for (int i = 0; i < kTemporarySuffixLength; ++i) {
      temporary += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)];
    }
    file = FileDescriptor(::openat(folder, temporary.constData(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                   kPrivateFile));
    if (!file && errno != EEXIST) return systemError(errno);
  }
  if (!file) return systemError(EEXIST);
  const auto fail = [&](int code) {
    ::unlinkat(folder, temporary.constData(), 0);
    return systemError(code);
  };
  // fchmod sets kPrivateFile in full, because the mode given to openat is reduced by the umask.
  if (::fchmod(file.get(), kPrivateFile) != 0) return fail(errno);
  for (qsizetype written = 0; written < bytes.size();) {
    const ssize_t n =
        ::write(file.get(), bytes.constData() + written, size_t(bytes.size() - written));
    // An interrupted write is retried; a write of zero bytes is reported as EIO, so the loop
    // cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    written += n;
  }
  // The data is synced before the rename; on every failure from here on, fail removes the
  // temporary file.
  if (::fsync(file.get()) != 0 || !file.close()) return fail(errno);
  if (::renameat(folder, temporary.constData(), folder, name.constData()) != 0) return fail(errno);
  ::fsync(folder);
  return {};
}

bool isTemporaryOf(const QByteArray& entry, const QByteArray& target) {
  const QByteArray prefix = target + kTemporaryMark;
  // Example: for "a.json" the entry must start with "a.json" and the mark, and be exactly six
  // characters longer than that prefix.
  if (entry.size() != prefix.size() + kTemporarySuffixLength || !entry.startsWith(prefix)) {
    return false;
  }
  for (const char c : entry.right(kTemporarySuffixLength)) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace tolvane
