#include "platform/posix/write_back.h"

#include "constants.h"
#include "platform/posix/lock.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace dravenik::platform::posix {

int startWriteBack(int fd, std::uint64_t offset, std::uint64_t size) {
#if DRAVENIK_WRITE_BACK_STARTED
  for (;;) {
    if (::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(size),
                          SYNC_FILE_RANGE_WRITE) == 0) {
      return 0;
    }
    switch (errno) {
    case EINTR:
      continue;
    case ENOSYS:     // an emulator or a kernel without the call
    case EINVAL:     // a file system that refuses it
    case EOPNOTSUPP: // the same, said otherwise
    case ESPIPE:     // not a file with data to write back
      return 0;
    default:
      return errno != 0 ? errno : EIO;
    }
  }
#else
  static_cast<void>(fd);
  static_cast<void>(offset);
  static_cast<void>(size);
  return 0;
#endif
}

int writeOut(int fd) {
  // A file system or an emulator that has no such call is no failure.
  const auto unsupported = [](int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
  };
#if DRAVENIK_WRITE_OUT_BARRIER
  // Cheaper than a flush of the drive's whole cache, and enough: the data
  // reaches the disk before the rename that follows it.
  for (;;) {
    if (::fcntl(fd, F_BARRIERFSYNC) == 0) {
      return 0;
    }
    if (errno != EINTR) {
      break;
    }
  }
  if (!unsupported(errno)) {
    return lastError();
  }
#endif
  for (;;) {
    if (::fsync(fd) == 0) {
      return 0;
    }
    if (errno != EINTR) {
      return unsupported(errno) ? 0 : lastError();
    }
  }
}

WriteBack::WriteBack(int fd, std::uint64_t step, WriteBackStarter start)
    : fd_(fd), step_(step), start_(std::move(start)) {
  // The thread is born with every signal blocked, so that a stop request
  // always reaches the run's own thread and cuts short whatever it waits on.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  const bool masked = ::pthread_sigmask(SIG_BLOCK, &all, &before) == 0;
  // Started without an exception to fail with (an exception needs memory
  // too): no thread to be had, and wrote() starts each step itself instead.
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) == 0) {
    // A host whose least stack is larger refuses the size and keeps its default.
    static_cast<void>(::pthread_attr_setstacksize(&attributes, kWriteBackStackSize));
    running_ = ::pthread_create(&thread_, &attributes, &WriteBack::runWork, this) == 0;
    ::pthread_attr_destroy(&attributes);
  }
  if (masked) {
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
}

void* WriteBack::runWork(void* self) {
  static_cast<WriteBack*>(self)->work();
  return nullptr;
}

WriteBack::~WriteBack() {
  join();
}

void WriteBack::wrote(std::uint64_t end) {
  if (end - handed_ < step_) {
    return;
  }
  handed_ = end;
  if (!running_) {
    if (const int error = start_(fd_, started_, end - started_); error != 0 && error_ == 0) {
      error_ = error;
    }
    started_ = end;
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    noted_ = end;
  }
  wake_.notify_one();
}

int WriteBack::finish(std::uint64_t end) {
  if (running_) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (end > noted_) {
        noted_ = end;
      }
    }
    join();
  } else if (end > started_) {
    if (const int error = start_(fd_, started_, end - started_); error != 0 && error_ == 0) {
      error_ = error;
    }
    started_ = end;
  }
  // The thread has ended (join() orders its writes before these reads).
  return error_;
}

void WriteBack::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return noted_ > started_ || ending_; });
    if (noted_ == started_) {
      return; // ending, and everything noted is started
    }
    const std::uint64_t from = started_;
    const std::uint64_t to = noted_;
    lock.unlock();
    const int error = start_(fd_, from, to - from);
    lock.lock();
    started_ = to;
    if (error != 0 && error_ == 0) {
      error_ = error;
    }
  }
}

void WriteBack::join() {
  if (!running_) {
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  wake_.notify_one();
  // Fails only for a thread that is not ours to join, which this one is.
  static_cast<void>(::pthread_join(thread_, nullptr));
  running_ = false;
}

} // namespace dravenik::platform::posix
