#include "platform/posix/write_back.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace dravenik::platform::posix {
namespace {

constexpr int kFd = 42;
constexpr std::uint64_t kStep = 100;

/// One start as the write-back saw it.
struct Start {
  int fd;
  std::uint64_t from;
  std::uint64_t to;
  std::thread::id thread;
};

/// Records every start; can hold the starts back until it is opened, and
/// can fail the start that covers a given byte.
class Starts {
public:
  WriteBackStarter starter() {
    return [this](int fd, std::uint64_t offset, std::uint64_t size) {
      std::unique_lock<std::mutex> lock(mutex_);
      entered_ = true;
      changed_.notify_all();
      // Held at most a while: a write-back that started on the writer's
      // path would otherwise hang the test instead of failing it.
      changed_.wait_for(lock, std::chrono::seconds(5), [this] { return open_; });
      starts_.push_back({fd, offset, offset + size, std::this_thread::get_id()});
      for (const auto& [byte, error] : failures_) {
        if (byte >= offset && byte - offset < size) {
          return error;
        }
      }
      return 0;
    };
  }
  void hold() { setOpen(false); }
  void open() { setOpen(true); }
  void failAt(std::uint64_t byte, int error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    failures_.emplace_back(byte, error);
  }
  /// Waits until a start has begun (held or not).
  void waitForAStart() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  std::vector<Start> list() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return starts_;
  }

private:
  void setOpen(bool open) {
    const std::lock_guard<std::mutex> lock(mutex_);
    open_ = open;
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  bool entered_ = false;
  std::vector<std::pair<std::uint64_t, int>> failures_;
  std::vector<Start> starts_;
};

/// The starts cover [0, end) once, in order, each on fd and ending where
/// the writer had noted an end.
void expectCovered(const std::vector<Start>& starts, std::uint64_t end,
                   const std::vector<std::uint64_t>& noted) {
  std::uint64_t at = 0;
  for (const Start& start : starts) {
    EXPECT_EQ(start.fd, kFd);
    EXPECT_EQ(start.from, at) << "a gap or an overlap";
    EXPECT_GT(start.to, start.from) << "an empty start (size 0 means 'to the end')";
    EXPECT_NE(std::find(noted.begin(), noted.end(), start.to), noted.end())
        << "a start ending at " << start.to << ", where nothing was noted";
    at = start.to;
  }
  EXPECT_EQ(at, end);
}

TEST(WriteBackTest, StartsEachStepOnItsOwnThreadAndTheRestOnFinish) {
  Starts starts;
  WriteBack writeBack(kFd, kStep, starts.starter());
  const std::vector<std::uint64_t> ends = {40, 99, 130, 150, 229, 230, 480, 500};
  for (const std::uint64_t end : ends) {
    writeBack.wrote(end);
  }
  EXPECT_EQ(writeBack.finish(517), 0);
  const std::vector<Start> list = starts.list();
  // Handed over at 130 (the first step), 230 and 480; 517 on finish.
  expectCovered(list, 517, {130, 230, 480, 517});
  for (const Start& start : list) {
    EXPECT_NE(start.thread, std::this_thread::get_id()) << "started by the writer";
  }
}

TEST(WriteBackTest, AStartThatBlocksNeverHoldsUpTheWriterButFinishWaitsForIt) {
  Starts starts;
  starts.hold();
  WriteBack writeBack(kFd, kStep, starts.starter());
  writeBack.wrote(100);
  starts.waitForAStart(); // the thread is inside the first start, held
  // Were the notes made on the writer's path, these would wait for the hold.
  for (std::uint64_t end = 150; end <= 1000; end += 50) {
    writeBack.wrote(end);
  }
  EXPECT_TRUE(starts.list().empty());

  std::thread opener([&starts] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    starts.open();
  });
  const auto before = std::chrono::steady_clock::now();
  const int result = writeBack.finish(1010);
  const auto waited = std::chrono::steady_clock::now() - before;
  opener.join();
  EXPECT_EQ(result, 0);
  EXPECT_GE(waited, std::chrono::milliseconds(40)) << "finish() did not wait for the held start";
  // Everything noted while the first start was held goes in one start.
  const std::vector<Start> list = starts.list();
  expectCovered(list, 1010, {100, 1000, 1010});
  EXPECT_LE(list.size(), 3U);
}

TEST(WriteBackTest, FinishReportsTheFirstFailedStart) {
  const std::vector<std::uint64_t> ends = {120, 260, 400};
  struct Case {
    std::vector<std::pair<std::uint64_t, int>> failures; ///< byte whose start fails, and how
    int reported;
  };
  const Case cases[] = {
      {{}, 0},
      {{{0, EIO}}, EIO},                    // the first start, beside the writer
      {{{440, ENOSPC}}, ENOSPC},            // the last start, on finish
      {{{300, EIO}, {449, ENOSPC}}, EIO},   // the earlier one wins
      {{{10, ENOMEM}, {130, EIO}}, ENOMEM}, // also when both fall in one start
  };
  for (const Case& c : cases) {
    Starts starts;
    for (const auto& [byte, error] : c.failures) {
      starts.failAt(byte, error);
    }
    WriteBack writeBack(kFd, kStep, starts.starter());
    for (const std::uint64_t end : ends) {
      writeBack.wrote(end);
    }
    EXPECT_EQ(writeBack.finish(450), c.reported) << "case reporting " << c.reported;
    // A failure stops nothing: the rest is still started.
    expectCovered(starts.list(), 450, {120, 260, 400, 450});
  }
}

TEST(WriteBackTest, EndsItsThreadWhenDestroyedWithoutFinish) {
  Starts starts;
  {
    WriteBack writeBack(kFd, kStep, starts.starter());
    writeBack.wrote(250);
  } // a run that stops before it closes its file: the thread is joined here
  expectCovered(starts.list(), 250, {250});
}

TEST(StartWriteBackTest, StartsOnFilesAndReportsOnlyRealFailures) {
  test::TempDir dir;
  const std::string path = dir.at("data");
  const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  const std::string bytes(1 << 16, 'x');
  ASSERT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  std::array<int, 2> pipe{};
  ASSERT_EQ(::pipe(pipe.data()), 0);
  EXPECT_EQ(startWriteBack(file, 0, bytes.size()), 0) << "a file on disk";
  EXPECT_EQ(startWriteBack(file, 4096, 100), 0) << "a piece inside it";
  EXPECT_EQ(startWriteBack(pipe[1], 0, 10), 0) << "a pipe has nothing to write back";
  ::close(pipe[0]);
  ::close(pipe[1]);
  ::close(file);
  // A descriptor that is not open is a real failure (where the host can start one).
  EXPECT_EQ(startWriteBack(file, 0, bytes.size()), kCanStartWriteBack ? EBADF : 0);
}

} // namespace
} // namespace dravenik::platform::posix
