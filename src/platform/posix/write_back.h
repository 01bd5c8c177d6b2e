#pragma once

#include "platform/posix/system_calls.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <pthread.h>

namespace dravenik::platform::posix {

/// True where the host has a call that starts a file's write-back without
/// waiting for it to end; elsewhere a new file is written out by writeOut().
inline constexpr bool kCanStartWriteBack = DRAVENIK_WRITE_BACK_STARTED != 0;

/// Starts writing size (more than 0) bytes of fd's data from offset to disk
/// without waiting for them. Returns 0, also where the host or the file's
/// file system has no write-back to start (nothing to wait for there), or
/// the system's error.
int startWriteBack(int fd, std::uint64_t offset, std::uint64_t size);

/// Where no write-back can be started: writes fd's data out and waits for
/// it, with a barrier that keeps it before any later rename where the
/// system has one (F_BARRIERFSYNC), else with fsync, so that a power cut
/// never leaves an empty file under an output's name. Returns 0, also where
/// the file system has no such call, or the system's error.
int writeOut(int fd);

/// What starts a write-back: startWriteBack, or a test's stand-in.
using WriteBackStarter = std::function<int(int fd, std::uint64_t offset, std::uint64_t size)>;

/// Starts the write-back of a file while it is being written, beside the
/// writer: the writer only notes how far the file is written, and a thread
/// of this object's own starts the write-back of each step bytes noted (all
/// that came meanwhile at once, when a start took long), so that a start
/// that blocks (a full device queue, a busy journal) never holds up the
/// writer. Where the system gives no thread (no memory for its stack, a
/// limit on processes), the writer starts them itself.
class WriteBack {
public:
  /// For the open file fd, written from its start; starts its thread.
  WriteBack(int fd, std::uint64_t step, WriteBackStarter start = startWriteBack);
  WriteBack(const WriteBack&) = delete;
  WriteBack& operator=(const WriteBack&) = delete;
  /// Lets the thread start what was noted, then ends it.
  ~WriteBack();

  /// Notes that the file's first end bytes are written; hands them to the
  /// thread once step bytes more than last time are. Never waits for a start.
  void wrote(std::uint64_t end);
  /// Starts the write-back of whatever of the first end bytes was not
  /// started, and returns once every start has been made and the thread has
  /// ended: the first failure of any start, or 0.
  int finish(std::uint64_t end);

private:
  /// The thread: starts what is noted until finish() ends it.
  void work();
  /// The thread's entry: work() of the WriteBack at self.
  static void* runWork(void* self);
  /// Ends the thread after it started everything noted.
  void join();

  const int fd_;
  const std::uint64_t step_;
  const WriteBackStarter start_;
  /// How far the writer has handed the file over; the writer's alone.
  std::uint64_t handed_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_;
  /// Guarded by mutex_ while the thread runs.
  std::uint64_t noted_ = 0;
  std::uint64_t started_ = 0;
  bool ending_ = false;
  int error_ = 0;
  pthread_t thread_{};
  /// The thread was started and has not been joined.
  bool running_ = false;
};

} // namespace dravenik::platform::posix
