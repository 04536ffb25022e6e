#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>
#include <unistd.h>

#include <utility>

namespace tolvane {

// Files private to the user, in folders of their own.
inline constexpr mode_t kPrivateFile = 0600;
inline constexpr mode_t kPrivateFolder = 0700;

// A file descriptor, closed with its owner.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now; false when closing reports an error (a write that did not reach the disk).
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  int fd_;
};

// The system's description of an error number.
QString systemError(int code);

// Why `name` (in `folder`, or the folder itself when `folder` is -1) could not be opened.
QString openFailure(int code, int folder, const QByteArray& name);

// The folder at `path`, opened without following a symbolic link in its place; made (private)
// first when `create` is set and it does not exist. Empty with the reason in `error` otherwise.
FileDescriptor openFolder(const QString& path, bool create, QString& error);

// Reads what remains of a regular file; false on a read error (in `error`).
bool readAll(int fd, QByteArray& bytes, QString& error);

}  // namespace tolvane
