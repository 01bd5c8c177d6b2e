// Whole runs, as the tool makes them (take the folder, make four new files,
// commit, let go), two at a time on one folder in memory: a second run
// started before each call of the first, waiting or refusing to, and the
// first killed at each later call while the second waits. After every
// trial both runs ended as the rules say, the folder holds exactly the set
// of the run whose commit came last, and a third run takes the folder at
// once and leaves nothing but its own four files.

#include "platform/output_steps.h"
#include "support/fake_folder.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace dravenik {
namespace {

using platform::WhenHeld;
using platform::commit::kOrder;
using test::FakeFolder;
using test::Killed;

/// What one run wrote into each output: its label, then the output's name.
std::string bytesOf(const std::string& label, std::string_view name) {
  return label + " " + std::string(name);
}

/// One whole run on folder, labelling its files. Returns 0 or the error;
/// a kill passes through as Killed.
int wholeRun(FakeFolder& folder, WhenHeld whenHeld, const std::string& label) {
  std::vector<std::string> made;
  std::string failed;
  int error = platform::steps::open(folder, whenHeld, failed);
  if (error != 0) {
    return error;
  }
  for (const std::string_view name : kOrder) {
    FakeFolder::NewFile file;
    error = platform::steps::create(folder, name, made, file, failed);
    if (file != nullptr) {
      file->bytes = bytesOf(label, name);
    }
    if (error != 0) {
      break;
    }
  }
  if (error == 0) {
    error = platform::steps::commit(folder, made, failed);
  }
  platform::steps::discard(folder, made);
  folder.letFolderGo();
  return error;
}

/// The label of the complete set at the output names, or why there is none.
std::string setLabel(const FakeFolder& folder) {
  std::optional<std::string> label;
  for (const std::string_view name : kOrder) {
    const FakeFolder::Node* node = folder.at(std::string(name));
    if (node == nullptr) {
      return "missing " + std::string(name);
    }
    const std::string& bytes = node->bytes;
    const std::size_t space = bytes.find(' ');
    if (space == std::string::npos || bytes.substr(space + 1) != name) {
      return "foreign bytes in " + std::string(name);
    }
    if (label && *label != bytes.substr(0, space)) {
      return "mixed set";
    }
    label = bytes.substr(0, space);
  }
  return *label;
}

/// The calls that a run which finds the folder held may make: the lock's only.
bool onlyLockCalls(const std::vector<std::string>& log) {
  static const std::set<std::string> lockCalls = {
      "openLockFile", "isLockFile", "tryLock", "identify", "look", "closeLockFile", "pause"};
  for (const std::string& line : log) {
    const std::size_t from = line.find(": ") + 2;
    const std::string call = line.substr(from, line.find('(') - from);
    if (lockCalls.count(call) == 0 ||
        (call == "look" && line.find("dravenik.lock") == std::string::npos)) {
      return false;
    }
  }
  return true;
}

struct Trial {
  int startAt = 0; // the first run's call before which the second starts
  int killAt = 0;  // the first run's call it dies at; 0: none
  WhenHeld secondWaits = WhenHeld::Wait;
};

/// Runs one trial on a folder holding an old set and checks it; returns
/// the first run's calls when it ran alone (startAt 0).
int runTrial(const Trial& trial) {
  FakeFolder first;
  for (const std::string_view name : kOrder) {
    first.put(std::string(name), bytesOf("old", name));
  }
  FakeFolder second(first.disk());
  std::thread secondThread;
  bool secondDone = false;
  int secondExit = -1;
  const auto disk = first.disk();
  first.script.actAt = trial.startAt;
  first.script.act = [&](FakeFolder&) {
    secondThread = std::thread([&] {
      secondExit = wholeRun(second, trial.secondWaits, "two");
      const std::lock_guard<std::mutex> guard(disk->mutex);
      secondDone = true;
      disk->changed.notify_all();
    });
    // The first run goes on once the second has ended or sleeps in its wait.
    std::unique_lock<std::mutex> guard(disk->mutex);
    disk->changed.wait(guard, [&] { return secondDone || disk->waiting > 0; });
  };
  first.script.killAt = trial.killAt;
  int firstExit = -1;
  bool killed = false;
  try {
    firstExit = wholeRun(first, WhenHeld::Refuse, "one");
  } catch (const Killed&) {
    killed = true;
  }
  if (secondThread.joinable()) {
    secondThread.join();
  }
  const std::string where =
      "second started before call " + std::to_string(trial.startAt) +
      (trial.killAt != 0 ? ", first killed at " + std::to_string(trial.killAt) : std::string()) +
      (trial.secondWaits == WhenHeld::Wait ? ", waiting" : ", refusing") + "\nfirst:\n" +
      ::testing::PrintToString(first.log) + "\nsecond:\n" + ::testing::PrintToString(second.log);
  // The first never meets a held folder: the second, when it waits, comes
  // after it; so it fails only when killed.
  EXPECT_EQ(killed, trial.killAt != 0) << where;
  if (!killed) {
    EXPECT_EQ(firstExit, 0) << where;
  }
  if (trial.startAt != 0) {
    if (trial.secondWaits == WhenHeld::Wait) {
      EXPECT_EQ(secondExit, 0) << where;
    } else if (secondExit != 0) {
      EXPECT_EQ(secondExit, platform::kErrorDirectoryInUse) << where;
      EXPECT_TRUE(onlyLockCalls(second.log)) << where;
    }
  }
  // The set of the run whose journal became done last stands.
  std::string expected = "old";
  int last = 0;
  for (const FakeFolder* run : {&first, &second}) {
    if (run->doneMarked && run->doneAt > last) {
      last = run->doneAt;
      expected = run == &first ? "one" : "two";
    }
  }
  FakeFolder third(first.disk());
  std::string failed;
  EXPECT_EQ(platform::steps::open(third, WhenHeld::Refuse, failed), 0) << where << failed;
  EXPECT_EQ(setLabel(third), expected) << where;
  third.letFolderGo();
  EXPECT_EQ(wholeRun(third, WhenHeld::Refuse, "three"), 0) << where;
  EXPECT_EQ(setLabel(third), "three") << where;
  std::set<std::string> sorted(kOrder.begin(), kOrder.end());
  std::string expectedListing;
  for (const std::string& name : sorted) {
    expectedListing += name + "\n";
  }
  EXPECT_EQ(third.listing(), expectedListing) << where;
  return first.calls;
}

TEST(OutputStepsTest, TwoRunsOnOneFolderNeverMixAndTheNextRunFindsOneCompleteSet) {
  const int calls = runTrial(Trial{});
  ASSERT_GT(calls, 20);
  for (int startAt = 1; startAt <= calls; ++startAt) {
    for (const WhenHeld secondWaits : {WhenHeld::Wait, WhenHeld::Refuse}) {
      runTrial(Trial{startAt, 0, secondWaits});
    }
    for (int killAt = startAt + 1; killAt <= calls; ++killAt) {
      runTrial(Trial{startAt, killAt, WhenHeld::Wait});
    }
    if (::testing::Test::HasFailure()) {
      return; // one start's failures tell enough
    }
  }
}

TEST(OutputStepsTest, ALiveCommitThatTheLockDoesNotHoldBackIsWaitedForWithTheFolderLetGo) {
  // Another host's run, which this lock does not hold back, is in its commit.
  FakeFolder folder;
  for (const std::string_view name : kOrder) {
    folder.put(std::string(name), bytesOf("old", name));
  }
  folder.put("dravenik.commit", "");
  folder.put("prgscr.dat.dravenik-new", "");
  folder.liveJournal = "dravenik.commit";
  const std::string before = folder.listing();
  std::string failed;
  EXPECT_EQ(platform::steps::open(folder, WhenHeld::Refuse, failed),
            platform::kErrorDirectoryInUse);
  EXPECT_EQ(folder.listing(), before); // its files are its own, and the lock file went
  // Waiting, the run lets the folder go, waits for the journal, and starts again.
  folder.reset();
  EXPECT_EQ(platform::steps::open(folder, WhenHeld::Wait, failed), 0);
  std::string calls;
  for (const std::string& line : folder.log) {
    const std::string call = line.substr(line.find(": ") + 2);
    if (call.starts_with("removeLockFile") || call.starts_with("waitForJournal") ||
        call.starts_with("tryLock")) {
      calls += call.substr(0, call.find('(')) + " ";
    }
  }
  EXPECT_EQ(calls, "tryLock removeLockFile waitForJournal waitForJournal tryLock ");
  EXPECT_EQ(setLabel(folder), "old");
  folder.letFolderGo();
  EXPECT_EQ(folder.at("dravenik.commit"), nullptr);
  EXPECT_EQ(folder.at("prgscr.dat.dravenik-new"), nullptr);
  EXPECT_EQ(folder.at("dravenik.lock"), nullptr);
}

} // namespace
} // namespace dravenik
