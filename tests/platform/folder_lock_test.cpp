// The folder lock, tried with several runs on one folder in memory whose
// calls interleave as a schedule says: a run starts before each call of
// another, a holder dies at each of its calls while others wait, and random
// interleavings, with the lock file removed at once (POSIX semantics) or
// kept, refusing opens, until its last handle closes (Windows' older way).
// At no moment may two runs hold the folder; every run that waits gets it
// in turn; and the run after them takes the folder and leaves no lock file.

#include "platform/folder_lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace dravenik {
namespace {

using platform::Entry;
using platform::EntryKind;
using platform::WhenHeld;

constexpr std::string_view kLockName = "dravenik.lock";
constexpr unsigned kTries = 50;

/// Thrown into a run's thread by the call that the script kills it at.
struct Killed {};
/// Thrown into every run's thread once no run can go on: a deadlock.
struct Stuck {};

/// One folder in memory and the runs on it, each on a thread of its own;
/// one call at a time, the schedule choosing whose.
class LockedFolder {
public:
  struct File {
    std::uint64_t id = 0;
    int lockedBy = 0; // the run holding its lock; 0: none
    int handles = 0;
    bool removed = false; // removed the older way: the name stays until the last close
    std::string bytes;
  };

  /// removeAtOnce: a removed file's name goes at once (POSIX semantics);
  /// else it stays, refusing every open, until the last handle closes.
  LockedFolder(bool removeAtOnce, std::vector<int> schedule)
      : removeAtOnce_(removeAtOnce), schedule_(std::move(schedule)) {}

  /// Runs work(run) for every run in runs (new numbers), each on its own
  /// thread, and waits for them all; killAt[run] kills that run on
  /// entering that call.
  template <typename Work>
  void runAll(const std::vector<int>& runs, std::map<int, int> killAt, Work work) {
    std::unique_lock<std::mutex> guard(mutex_);
    killAt_ = std::move(killAt);
    for (const int run : runs) {
      state_[run] = State{};
    }
    turn_ = pick();
    guard.unlock();
    std::vector<std::thread> threads;
    for (const int run : runs) {
      threads.emplace_back([this, run, &work] {
        try {
          work(run);
        } catch (const Killed&) {
        } catch (const Stuck&) {
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        state_[run].finished = true;
        passTurn();
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
  }

  bool stuck() const { return stuck_; }
  /// Every call so far, in order: "2:tryLock".
  const std::string& log() const { return log_; }
  bool killed(int run) const { return state_.at(run).killed; }
  /// What stands at the lock file's name, for the end of a test.
  const File* standing() const {
    const auto found = names_.find(std::string(kLockName));
    return found == names_.end() ? nullptr : found->second.get();
  }
  void put(const std::string& bytes) {
    auto file = std::make_shared<File>();
    file->id = nextId_++;
    file->bytes = bytes;
    names_[std::string(kLockName)] = file;
  }

  /// The most runs that held the folder at one moment.
  int mostInside() const { return mostInside_; }

  /// One call of a run: its turn, held for the call's whole length, and
  /// passed on as the call ends.
  class Turn {
  public:
    Turn(LockedFolder& folder, std::unique_lock<std::mutex> lock)
        : folder_(folder), lock_(std::move(lock)) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { folder_.passTurn(); }
    std::unique_lock<std::mutex>& lock() { return lock_; }

  private:
    LockedFolder& folder_;
    std::unique_lock<std::mutex> lock_;
  };

  /// The primitives of one run on this folder.
  class Host {
  public:
    using LockFile = int; // an index into the run's open files; 0 is none

    Host(LockedFolder& folder, int run) : folder_(folder), run_(run) {}

    int openLockFile(std::string_view name, LockFile& file) {
      Turn turn(folder_, folder_.enter(run_, "openLockFile"));
      auto& at = folder_.names_[std::string(name)];
      if (!at) {
        at = std::make_shared<File>();
        at->id = folder_.nextId_++;
      } else if (at->removed) {
        return EACCES; // delete pending
      }
      ++at->handles;
      auto& open = folder_.state_[run_].open;
      open.push_back(at);
      file = static_cast<int>(open.size());
      return 0;
    }
    bool isLockFile(LockFile file) {
      Turn turn(folder_, folder_.enter(run_, "isLockFile"));
      return folder_.fileOf(run_, file)->bytes.empty();
    }
    int tryLock(LockFile file) {
      Turn turn(folder_, folder_.enter(run_, "tryLock"));
      File& locked = *folder_.fileOf(run_, file);
      if (locked.lockedBy != 0) {
        return platform::kErrorDirectoryInUse;
      }
      locked.lockedBy = run_;
      return 0;
    }
    int waitLock(LockFile file) {
      Turn turn(folder_, folder_.enter(run_, "waitLock"));
      File* locked = folder_.fileOf(run_, file).get();
      while (locked->lockedBy != 0) {
        folder_.state_[run_].waitingOn = locked;
        folder_.passTurn();
        folder_.awaitTurn(run_, turn.lock());
        folder_.state_[run_].waitingOn = nullptr;
      }
      locked->lockedBy = run_;
      return 0;
    }
    int identify(LockFile file, Entry& entry) {
      Turn turn(folder_, folder_.enter(run_, "identify"));
      entry = Entry{EntryKind::File};
      entry.index = folder_.fileOf(run_, file)->id;
      return 0;
    }
    int look(std::string_view name, Entry& entry) {
      Turn turn(folder_, folder_.enter(run_, "look"));
      entry = Entry{};
      const auto found = folder_.names_.find(std::string(name));
      if (found == folder_.names_.end()) {
        return 0;
      }
      if (found->second->removed) {
        return EACCES;
      }
      entry.kind = EntryKind::File;
      entry.index = found->second->id;
      return 0;
    }
    int removeLockFile(LockFile file) {
      Turn turn(folder_, folder_.enter(run_, "removeLockFile"));
      const std::shared_ptr<File> removed = folder_.fileOf(run_, file);
      EXPECT_TRUE(removed) << "run " << run_ << " removed a file it had closed";
      const auto found = folder_.names_.find(std::string(kLockName));
      if (!removed || found == folder_.names_.end() || found->second != removed) {
        return ENOENT; // removed before: the handle's file has no name
      }
      if (folder_.removeAtOnce_) {
        folder_.names_.erase(found);
      } else {
        removed->removed = true;
      }
      return 0;
    }
    void closeLockFile(LockFile file) {
      Turn turn(folder_, folder_.enter(run_, "closeLockFile"));
      folder_.close(run_, file);
    }
    /// Time passes: every other run that can go on makes its next call first.
    void pause() {
      Turn turn(folder_, folder_.enter(run_, "pause"));
      folder_.state_[run_].paused = true;
    }
    /// The run's work while it holds the folder: it comes in, works a
    /// call, and goes out, each a call of its own.
    void comeIn() {
      Turn turn(folder_, folder_.enter(run_, "comeIn"));
      folder_.state_[run_].inside = true;
      folder_.mostInside_ = std::max(folder_.mostInside_, folder_.countInside());
    }
    void work() {
      Turn turn(folder_, folder_.enter(run_, "work"));
      EXPECT_EQ(folder_.countInside(), 1) << "run " << run_ << " is not alone in the folder";
    }
    void goOut() {
      Turn turn(folder_, folder_.enter(run_, "goOut"));
      folder_.state_[run_].inside = false;
    }

  private:
    LockedFolder& folder_;
    int run_;
  };

private:
  struct State {
    std::vector<std::shared_ptr<File>> open; // by handle - 1; null once closed
    File* waitingOn = nullptr;
    int calls = 0;
    bool inside = false; // holds the folder, as the run says
    bool paused = false; // lets every other run go first
    bool finished = false;
    bool killed = false;
  };

  int countInside() const {
    int count = 0;
    for (const auto& [run, state] : state_) {
      count += state.inside ? 1 : 0;
    }
    return count;
  }

  /// The file open as handle; null once closed (a misuse the tests report).
  std::shared_ptr<File>& fileOf(int run, int handle) {
    return state_[run].open.at(static_cast<std::size_t>(handle - 1));
  }

  /// Closes one of run's handles: its lock goes, and a file removed the
  /// older way loses its name with its last handle.
  void close(int run, int handle) {
    std::shared_ptr<File>& file = fileOf(run, handle);
    if (!file) {
      return;
    }
    if (file->lockedBy == run) {
      file->lockedBy = 0;
    }
    if (--file->handles == 0 && file->removed) {
      const auto found = names_.find(std::string(kLockName));
      if (found != names_.end() && found->second == file) {
        names_.erase(found);
      }
    }
    file.reset();
  }

  /// Waits for run's turn, then counts the call and dies there when the
  /// script says so. The returned lock is held for the call's whole length.
  std::unique_lock<std::mutex> enter(int run, const char* call) {
    std::unique_lock<std::mutex> turn(mutex_);
    awaitTurn(run, turn);
    log_ += std::to_string(run) + ":" + call + " ";
    State& state = state_[run];
    ++state.calls;
    const auto kill = killAt_.find(run);
    if (kill != killAt_.end() && kill->second == state.calls) {
      // The process ends: its handles close, its locks go.
      for (std::size_t handle = 1; handle <= state.open.size(); ++handle) {
        close(run, static_cast<int>(handle));
      }
      state.killed = true;
      state.inside = false;
      throw Killed{};
    }
    return turn;
  }

  void awaitTurn(int run, std::unique_lock<std::mutex>& turn) {
    changed_.wait(turn, [&] { return turn_ == run || stuck_; });
    if (stuck_) {
      throw Stuck{};
    }
  }

  bool runnable(int run) const {
    const State& state = state_.at(run);
    return !state.finished && (state.waitingOn == nullptr || state.waitingOn->lockedBy == 0);
  }

  /// Who makes the next call: a run that can go on, before any that paused
  /// (whose pause then ends); among them the schedule's choice while it
  /// lasts, else the first.
  int pick() {
    auto ready = [&](int run) {
      return state_.count(run) != 0 && runnable(run) && !state_.at(run).paused;
    };
    while (next_ < schedule_.size()) {
      const int run = schedule_[next_++];
      if (ready(run)) {
        return run;
      }
    }
    for (const auto& [run, state] : state_) {
      if (ready(run)) {
        return run;
      }
    }
    for (auto& [run, state] : state_) {
      if (runnable(run)) {
        for (auto& [other, paused] : state_) {
          paused.paused = false;
        }
        return run;
      }
    }
    return 0;
  }

  void passTurn() {
    turn_ = pick();
    bool anyLeft = false;
    for (const auto& [run, state] : state_) {
      anyLeft = anyLeft || !state.finished;
    }
    if (turn_ == 0 && anyLeft) {
      stuck_ = true;
    }
    changed_.notify_all();
  }

  friend class Host;
  bool removeAtOnce_;
  std::vector<int> schedule_;
  std::size_t next_ = 0;
  std::map<int, int> killAt_;
  std::map<int, State> state_;
  std::map<std::string, std::shared_ptr<File>> names_;
  std::uint64_t nextId_ = 1;
  std::mutex mutex_;
  std::condition_variable changed_;
  int turn_ = 0;
  bool stuck_ = false;
  int mostInside_ = 0;
  std::string log_;
};

/// A run: takes the folder (waiting or not), works two calls long, lets it go.
/// Returns what takeFolderLock() returned.
int oneRun(LockedFolder::Host& host, WhenHeld whenHeld) {
  LockedFolder::Host::LockFile held = 0;
  std::string failed;
  const int error = platform::takeFolderLock(host, kLockName, whenHeld, kTries, held, failed);
  if (error != 0) {
    return error;
  }
  host.comeIn();
  host.work();
  host.goOut();
  platform::letFolderLockGo(host, held);
  return 0;
}

struct Trial {
  std::string what;
  std::vector<int> schedule;
  std::map<int, int> killAt;
  WhenHeld second = WhenHeld::Wait;
};

/// Runs the trial's runs together, then one more alone, and checks the rules.
void check(const Trial& trial, bool removeAtOnce, int runs) {
  SCOPED_TRACE(trial.what + (removeAtOnce ? ", removed at once" : ", removed on last close"));
  LockedFolder folder(removeAtOnce, trial.schedule);
  std::vector<int> together;
  for (int run = 1; run <= runs; ++run) {
    together.push_back(run);
  }
  std::map<int, int> results;
  std::mutex resultsMutex;
  folder.runAll(together, trial.killAt, [&](int run) {
    LockedFolder::Host host(folder, run);
    const int result = oneRun(host, run == 1 ? WhenHeld::Wait : trial.second);
    const std::lock_guard<std::mutex> lock(resultsMutex);
    results[run] = result;
  });
  SCOPED_TRACE("calls: " + folder.log());
  ASSERT_FALSE(folder.stuck()) << "the runs waited for each other for ever";
  EXPECT_EQ(folder.mostInside(), 1);
  for (const int run : together) {
    if (folder.killed(run)) {
      continue;
    }
    ASSERT_EQ(results.count(run), 1u) << "run " << run << " never ended";
    if (run == 1 || trial.second == WhenHeld::Wait) {
      EXPECT_EQ(results[run], 0) << "run " << run;
    } else {
      EXPECT_TRUE(results[run] == 0 || results[run] == platform::kErrorDirectoryInUse)
          << "run " << run << " ended with " << results[run];
    }
  }
  // The run after them takes the folder at once and leaves no lock file.
  int next = -1;
  folder.runAll({runs + 1}, {}, [&](int run) {
    LockedFolder::Host host(folder, run);
    next = oneRun(host, WhenHeld::Refuse);
  });
  EXPECT_EQ(next, 0);
  EXPECT_EQ(folder.standing(), nullptr) << "a lock file was left";
}

TEST(FolderLockTest, NoTwoRunsEverHoldTheFolderHoweverTheirCallsInterleave) {
  std::vector<Trial> trials;
  // The second run starts before each call of the first, and runs until it
  // waits or ends; then the first, then the rest. The same with the second
  // refusing to wait, and with the first killed at each call meanwhile.
  constexpr int kCallsOfARun = 24; // more than a run makes: the last trials reach its end
  for (int k = 1; k <= kCallsOfARun; ++k) {
    std::vector<int> schedule(static_cast<std::size_t>(k - 1), 1);
    schedule.insert(schedule.end(), 100, 2);
    const std::string at = " before call " + std::to_string(k) + " of the first";
    trials.push_back({"a second run" + at, schedule, {}});
    trials.push_back({"a second run that refuses to wait" + at, schedule, {}, WhenHeld::Refuse});
    for (int kill = k; kill <= kCallsOfARun; kill += 3) {
      trials.push_back(
          {"a second run" + at + ", the first killed at its call " + std::to_string(kill),
           schedule,
           {{1, kill}}});
    }
  }
  for (const bool removeAtOnce : {true, false}) {
    for (const Trial& trial : trials) {
      check(trial, removeAtOnce, 2);
    }
  }
}

TEST(FolderLockTest, FourRunsInRandomInterleavingsTakeTheFolderOneAfterAnother) {
  std::mt19937 random(20261213); // the same trials every time
  std::uniform_int_distribution<int> anyRun(1, 4);
  constexpr int kTrials = 300;
  for (int trial = 0; trial < kTrials; ++trial) {
    std::vector<int> schedule(200);
    for (int& run : schedule) {
      run = anyRun(random);
    }
    std::map<int, int> killAt;
    if (trial % 3 == 0) {
      killAt[anyRun(random)] = std::uniform_int_distribution<int>(1, 20)(random);
    }
    check({"random interleaving " + std::to_string(trial), schedule, killAt}, trial % 2 == 0, 4);
  }
}

TEST(FolderLockTest, TakesOverALeftLockFileAndStopsAtAnythingElseThere) {
  for (const bool foreign : {false, true}) {
    SCOPED_TRACE(foreign ? "a user's file with bytes" : "a killed run's empty lock file");
    LockedFolder folder(true, {});
    folder.put(foreign ? "notes" : "");
    int result = -1;
    std::string failed;
    folder.runAll({1}, {}, [&](int run) {
      LockedFolder::Host host(folder, run);
      LockedFolder::Host::LockFile held = 0;
      result = platform::takeFolderLock(host, kLockName, WhenHeld::Refuse, kTries, held, failed);
      if (result == 0) {
        platform::letFolderLockGo(host, held);
      }
    });
    EXPECT_EQ(result, foreign ? platform::kErrorReservedName : 0);
    EXPECT_EQ(failed, foreign ? std::string(kLockName) : std::string());
    ASSERT_EQ(folder.standing() != nullptr, foreign);
    if (foreign) {
      EXPECT_EQ(folder.standing()->bytes, "notes");
    }
  }
}

} // namespace
} // namespace dravenik
