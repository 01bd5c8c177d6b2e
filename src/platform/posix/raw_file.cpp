#include "platform/raw_file.h"

#include "constants.h"
#include "platform/output_folder.h"
#include "platform/posix/lock.h"
#include "platform/posix/system_calls.h"
#include "platform/posix/write_back.h"
#include "platform/stop_requests.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace dravenik::platform {

namespace {

using posix::lastError;

/// Opens without ever blocking (a FIFO or a device with no peer would hang
/// an ordinary open), then takes the lock without waiting.
int openLocked(const std::string& path, int flags, int lockMode, int& fd) {
  fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return lastError();
  }
  if (const int error = posix::lockWithoutWaiting(fd, lockMode, kErrorLocked); error != 0) {
    ::close(fd);
    fd = -1;
    return error;
  }
  return 0;
}

void deleteWriteBack(posix::WriteBack* writeBack) {
  delete writeBack;
}

} // namespace

int RawFile::openForReading(const std::string& path) {
  close();
  struct stat checked {};
  int fd = -1;
#if DRAVENIK_NAME_ONLY_DESCRIPTORS
  // A descriptor that only names the file (O_PATH) opens nothing, so no
  // FIFO's writer or device notices; the file it names is checked, then
  // opened through it, so nothing swapped in meanwhile is ever opened.
  const int named = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (named < 0) {
    return lastError();
  }
  if (::fstat(named, &checked) != 0) {
    const int error = lastError();
    ::close(named);
    return error;
  }
  if (!S_ISREG(checked.st_mode)) {
    ::close(named);
    return kErrorNotRegularFile;
  }
  int error =
      openLocked(std::string(kPosixOpenFilePrefix) + std::to_string(named), O_RDONLY, LOCK_SH, fd);
  ::close(named);
  if (error == ENOENT) {
    // No /proc here: open by path, and check again what was opened.
    error = openLocked(path, O_RDONLY, LOCK_SH, fd);
  }
#else
  // Looked at by its name, and opened only once it is seen to be a regular
  // file: a FIFO or a device is opened (without waiting) only when swapped
  // in between the two, and the check below never lets it be read.
  if (::stat(path.c_str(), &checked) != 0) {
    return lastError();
  }
  if (!S_ISREG(checked.st_mode)) {
    return kErrorNotRegularFile;
  }
  const int error = openLocked(path, O_RDONLY, LOCK_SH, fd);
#endif
  if (error != 0) {
    return error;
  }
  handle_ = fd;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int failed = lastError();
    close();
    return failed;
  }
  if (!S_ISREG(info.st_mode) || info.st_dev != checked.st_dev || info.st_ino != checked.st_ino) {
    close();
    return kErrorNotRegularFile;
  }
  return 0;
}

int RawFile::read(char* data, std::size_t size, std::size_t& got) {
  got = 0;
  for (;;) {
    const ssize_t count = ::read(static_cast<int>(handle_), data, size);
    if (count >= 0) {
      got = static_cast<std::size_t>(count);
      return 0;
    }
    if (errno != EINTR) {
      return lastError();
    }
    if (stopRequested()) {
      return kErrorStopped; // a slow read gives way to a stop request
    }
  }
}

int RawFile::write(const char* data, std::size_t size) {
  return writeTwo(std::string_view(data, size), {});
}

void RawFile::wrote(std::size_t size) {
  written_ += size;
  if (!posix::kCanStartWriteBack || !startWriteBack_) {
    return;
  }
  if (!writeBack_ && written_ >= kWriteBackStep) {
    // Only a file this large gets a thread: a smaller one is started at once on close.
    writeBack_ = {new posix::WriteBack(static_cast<int>(handle_), kWriteBackStep), deleteWriteBack};
  }
  if (writeBack_) {
    writeBack_->wrote(written_);
  }
}

int RawFile::writeTwo(std::string_view first, std::string_view second) {
  // writev only reads the pieces; its iovec is not const for historical reasons.
  std::array<iovec, 2> parts = {{{const_cast<char*>(first.data()), first.size()},
                                 {const_cast<char*>(second.data()), second.size()}}};
  std::size_t next = 0;
  for (;;) {
    while (next < parts.size() && parts[next].iov_len == 0) {
      ++next;
    }
    if (next == parts.size()) {
      return 0;
    }
    const ssize_t count =
        ::writev(static_cast<int>(handle_), &parts[next], static_cast<int>(parts.size() - next));
    if (count < 0) {
      if (errno != EINTR) {
        return lastError();
      }
      if (stopRequested()) {
        return kErrorStopped;
      }
      continue;
    }
    if (count == 0) {
      return EIO;
    }
    // A short write may end anywhere: skip what went out and write the rest.
    auto done = static_cast<std::size_t>(count);
    wrote(done);
    while (next < parts.size() && done >= parts[next].iov_len) {
      done -= parts[next].iov_len;
      ++next;
    }
    if (next < parts.size()) {
      parts[next].iov_base = static_cast<char*>(parts[next].iov_base) + done;
      parts[next].iov_len -= done;
    }
  }
}

int RawFile::close() {
  if (handle_ < 0) {
    return 0;
  }
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  // No name may go on a new output before all of its data is on its way to
  // the disk: the last piece is started here, and the thread is ended (or,
  // where no write-back can be started, the file is written out).
  int error = 0;
  if (writeBack_) {
    error = writeBack_->finish(written_);
    writeBack_.reset();
  } else if (startWriteBack_ && written_ > 0) {
    error =
        posix::kCanStartWriteBack ? posix::startWriteBack(fd, 0, written_) : posix::writeOut(fd);
  }
  startWriteBack_ = false;
  written_ = 0;
  // The descriptor is gone after close() even when it reports EINTR; never retry.
  const int closed = ::close(fd) == 0 ? 0 : lastError();
  return error != 0 ? error : closed;
}

} // namespace dravenik::platform
