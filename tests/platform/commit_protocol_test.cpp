// The commit and the repair, tried against a folder in memory that fails,
// dies or lets another program act at each of their calls in turn, until a
// trial reaches no more calls. After every trial the next run follows: its
// repair must succeed, the folder must hold one run's complete set and
// nothing else, nothing foreign may have moved, and a commit of a third set
// must then succeed.

#include "platform/commit_protocol.h"
#include "support/fake_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace dravenik {
namespace {

using platform::kErrorReservedName;
using test::FakeFolder;

const std::vector<std::string> kOutputs = {"prginc.asm", "prglst.dat", "prgsrc.asm", "prgscr.dat"};
const std::string kJournal = "dravenik.commit";
const std::string kDone = "dravenik.done";
const std::string kForeign = "foreign";

std::string saved(const std::string& name) {
  return name + ".dravenik-old";
}
std::string marker(const std::string& name) {
  return name + ".dravenik-none";
}
std::string staged(const std::string& name) {
  return name + ".dravenik-new";
}

/// What the folder held before the trial.
enum class Start { FourOld, IncludeOnly, None };
/// What kind of folder or file the trial meets.
enum class Variant {
  Plain,
  ForeignOwned,  ///< one old file is another user's: it gets no second name
  NoSecondNames, ///< a file system without hard links
  ReadOnly,      ///< old files with a mark that their successors must keep
  MovesByLink,   ///< no rename that never replaces: such moves go by a hard link
};

struct Config {
  Start start;
  Variant variant;
  std::string label() const {
    const char* starts[] = {"four old outputs", "the include file only", "no outputs"};
    const char* variants[] = {"plain", "one foreign-owned", "no second names", "read-only",
                              "moves by link"};
    return std::string(starts[static_cast<int>(start)]) + ", " +
           variants[static_cast<int>(variant)];
  }
};

std::vector<Config> allConfigs() {
  std::vector<Config> configs;
  for (const Start start : {Start::FourOld, Start::IncludeOnly, Start::None}) {
    for (const Variant variant : {Variant::Plain, Variant::ForeignOwned, Variant::NoSecondNames,
                                  Variant::ReadOnly, Variant::MovesByLink}) {
      configs.push_back({start, variant});
    }
  }
  return configs;
}

/// The access each old output carries, different for each, so that a new
/// file that took another's shows.
unsigned accessOf(std::size_t output) {
  return 0600 + static_cast<unsigned>(output);
}

/// A folder in the state config starts from; the old set's files read "A NAME".
FakeFolder startFolder(const Config& config) {
  FakeFolder folder;
  folder.noSecondNames = config.variant == Variant::NoSecondNames;
  folder.movesByLink = config.variant == Variant::MovesByLink;
  for (std::size_t i = 0; i < kOutputs.size(); ++i) {
    const std::string& name = kOutputs[i];
    if (config.start == Start::None ||
        (config.start == Start::IncludeOnly && name != "prginc.asm")) {
      continue;
    }
    FakeFolder::Node& node = folder.put(name, "A " + name);
    node.access = accessOf(i);
    node.readOnly = config.variant == Variant::ReadOnly;
    // The largest file, which moves first, and the include file, which moves last.
    node.foreign = config.variant == Variant::ForeignOwned &&
                   (name == "prgscr.dat" || config.start == Start::IncludeOnly);
  }
  return folder;
}

/// How one run ended.
struct Outcome {
  int error = 0;
  bool killed = false;
  bool committed = false; ///< reached the commit
  std::string failed;
};

/// Removes the new files of a run that did not put them in place, as the
/// output folder does after a failed commit and before a run makes its own.
void clearStaged(FakeFolder& folder) {
  for (const std::string& name : kOutputs) {
    folder.erase(staged(name));
  }
}

/// One run: the repair, then new files of set (reading "SET NAME"), then
/// the commit; as the script says, it may fail or die on the way.
Outcome run(FakeFolder& folder, const std::string& set, bool commit = true) {
  Outcome outcome;
  try {
    outcome.error = platform::repair(folder, outcome.failed);
    if (outcome.error != 0 || !commit) {
      return outcome;
    }
    clearStaged(folder);
    for (const std::string& name : kOutputs) {
      folder.put(staged(name), set + " " + name);
    }
    outcome.committed = true;
    outcome.error = platform::commitFiles(folder, kOutputs, outcome.failed);
    if (outcome.error != 0) {
      clearStaged(folder);
    }
  } catch (const test::Killed&) {
    outcome.killed = true;
  }
  return outcome;
}

/// The outputs' bytes, "<missing>" where none stands.
std::map<std::string, std::string> outputs(const FakeFolder& folder) {
  std::map<std::string, std::string> bytes;
  for (const std::string& name : kOutputs) {
    const FakeFolder::Node* node = folder.at(name);
    bytes[name] = node == nullptr ? "<missing>" : node->bytes;
  }
  return bytes;
}

/// The old set of config, or the complete set called set.
std::map<std::string, std::string> expectedSet(const Config& config, const std::string& set) {
  FakeFolder start = startFolder(config);
  if (set == "A") {
    return outputs(start);
  }
  std::map<std::string, std::string> bytes;
  for (const std::string& name : kOutputs) {
    bytes[name] = set + " " + name;
  }
  return bytes;
}

/// The names that stand when exactly the outputs of bytes do.
std::string listingOf(const std::map<std::string, std::string>& bytes) {
  std::string text;
  for (const auto& [name, content] : bytes) {
    if (content != "<missing>") {
      text += name + "\n";
    }
  }
  return text;
}

/// Checks that what a new set carries came from the old file it replaced.
void expectCarried(const Config& config, const FakeFolder& folder, const std::string& context) {
  const FakeFolder start = startFolder(config);
  for (std::size_t i = 0; i < kOutputs.size(); ++i) {
    const FakeFolder::Node* old = start.at(kOutputs[i]);
    const FakeFolder::Node* now = folder.at(kOutputs[i]);
    ASSERT_NE(now, nullptr) << context;
    EXPECT_EQ(now->access, old != nullptr ? old->access : 0u) << kOutputs[i] << ": " << context;
    EXPECT_EQ(now->readOnly, old != nullptr && old->readOnly) << kOutputs[i] << ": " << context;
  }
}

/// The next run after a trial: its repair succeeds and leaves exactly the
/// set that stands (the new one once a commit got past its journal, else
/// the old one), then a third set goes in whole.
void expectNextRunFollows(const Config& config, FakeFolder& folder, bool newSetStands,
                          const std::string& context) {
  const std::string trialLog = folder.log.empty() ? "" : folder.log.back();
  folder.reset();
  const Outcome repaired = run(folder, "", false);
  ASSERT_EQ(repaired.error, 0) << context << ": the repair fails at " << repaired.failed
                               << " (trial's last call " << trialLog << ")";
  clearStaged(folder);
  const auto expected = expectedSet(config, newSetStands ? "B" : "A");
  EXPECT_EQ(outputs(folder), expected) << context;
  EXPECT_EQ(folder.listing(), listingOf(expected)) << context;
  EXPECT_TRUE(folder.held().empty()) << context;
  if (newSetStands) {
    expectCarried(config, folder, context);
  } else {
    // The old set as it was, its read-only marks included.
    const FakeFolder start = startFolder(config);
    for (const std::string& name : kOutputs) {
      if (const FakeFolder::Node* old = start.at(name); old != nullptr) {
        ASSERT_NE(folder.at(name), nullptr) << name << ": " << context;
        EXPECT_EQ(folder.at(name)->readOnly, old->readOnly) << name << ": " << context;
      }
    }
  }

  folder.reset();
  const Outcome third = run(folder, "C");
  ASSERT_EQ(third.error, 0) << context << ": a third set fails at " << third.failed;
  EXPECT_EQ(outputs(folder), expectedSet(config, "C")) << context;
  EXPECT_EQ(folder.listing(), listingOf(expectedSet(config, "C"))) << context;
  expectCarried(config, folder, context + ", third set");
  EXPECT_EQ(folder.markPerils, 0) << context
                                  << ": a read-only mark was lifted from a file that stays";
}

/// While the journal stands, anything may; once it is gone, the folder is
/// whole: one complete set (the new one only under "dravenik.done") and
/// none of the commit's names.
void expectWholeWithoutJournal(const Config& config, const FakeFolder& folder,
                               const std::string& context) {
  if (folder.at(kJournal) != nullptr) {
    return;
  }
  const bool done = folder.at(kDone) != nullptr;
  const auto now = outputs(folder);
  const bool old = now == expectedSet(config, "A");
  EXPECT_TRUE(old || now == expectedSet(config, "B")) << context << ": a mixed set";
  if (done) {
    EXPECT_FALSE(old && now != expectedSet(config, "B")) << context << ": done over the old set";
    return;
  }
  // Sorted as listing() sorts: the outputs that stand, and new files not yet removed.
  std::set<std::string> names;
  for (const std::string& name : kOutputs) {
    for (const std::string& form : {name, staged(name)}) {
      if (folder.at(form) != nullptr) {
        names.insert(form);
      }
    }
  }
  std::string listing;
  for (const std::string& name : names) {
    listing += name + "\n";
  }
  EXPECT_EQ(folder.listing(), listing) << context << ": the commit's names stand";
}

/// What a run says and what it leaves agree: a commit that returned 0 made
/// its journal done, one that failed did not.
void expectHonest(const Outcome& outcome, const FakeFolder& folder, const std::string& context) {
  if (outcome.committed && !outcome.killed) {
    EXPECT_EQ(outcome.error == 0, folder.doneMarked) << context << ", failed at " << outcome.failed;
  }
}

TEST(CommitProtocolTest, AFaultAtAnyCallLeavesTheOldSetOrTheNewOneToTheNextRun) {
  for (const Config& config : allConfigs()) {
    for (const bool onward : {false, true}) {
      for (const bool afterMaking : {false, true}) {
        for (int call = 1;; ++call) {
          FakeFolder folder = startFolder(config);
          folder.script.failAt = call;
          folder.script.onward = onward;
          folder.script.failAfterMaking = afterMaking;
          const Outcome outcome = run(folder, "B");
          if (folder.calls < call) {
            break; // the fault was never reached
          }
          const std::string context = config.label() + ", fault at " + folder.log[call - 1] +
                                      (onward ? " and on" : "") +
                                      (afterMaking ? " after making" : "");
          EXPECT_EQ(outcome.error != 0, !folder.doneMarked) << context;
          expectHonest(outcome, folder, context);
          expectNextRunFollows(config, folder, folder.doneMarked, context);
        }
      }
    }
  }
}

/// The folder a run of set B leaves when it dies at call kill, its calls
/// and script forgotten, as the next run finds it.
FakeFolder killedAt(const Config& config, int kill) {
  FakeFolder folder = startFolder(config);
  folder.script.killAt = kill;
  run(folder, "B");
  folder.reset();
  return folder;
}

TEST(CommitProtocolTest, AKillAtAnyCallThenAKillInTheNextRepairStillLeavesOneSet) {
  for (const Config& config : allConfigs()) {
    for (int kill = 1;; ++kill) {
      FakeFolder first = startFolder(config);
      first.script.killAt = kill;
      if (!run(first, "B").killed) {
        break;
      }
      const bool newSetStands = first.doneMarked;
      const std::string context = config.label() + ", killed at " + first.log.back();
      // The next run dies at each call of its repair in turn; then one more
      // run repairs.
      for (int second = 1;; ++second) {
        FakeFolder folder = killedAt(config, kill);
        folder.script.killAt = second;
        const Outcome repair = run(folder, "", false);
        if (!repair.killed) {
          EXPECT_EQ(repair.error, 0) << context << ": " << repair.failed;
          break;
        }
        expectNextRunFollows(config, folder, newSetStands,
                             context + ", the repair killed at " + folder.log.back());
      }
      FakeFolder folder = killedAt(config, kill);
      expectNextRunFollows(config, folder, newSetStands, context);
    }
  }
}

TEST(CommitProtocolTest, AFaultInTheRunAfterAKillLeavesTheSetThatStood) {
  for (const Config& config : allConfigs()) {
    for (int kill = 1;; ++kill) {
      FakeFolder first = startFolder(config);
      first.script.killAt = kill;
      if (!run(first, "B").killed) {
        break;
      }
      const bool newSetStands = first.doneMarked;
      for (const bool onward : {false, true}) {
        for (int call = 1;; ++call) {
          FakeFolder folder = killedAt(config, kill);
          folder.script.failAt = call;
          folder.script.onward = onward;
          const Outcome outcome = run(folder, "B", false);
          if (folder.calls < call) {
            break;
          }
          const std::string context = config.label() + ", killed at " + first.log.back() +
                                      ", the next repair's fault at " + folder.log[call - 1] +
                                      (onward ? " and on" : "");
          // What killed runs stepped aside for deletion goes when it can:
          // the folder is whole without it.
          if (folder.log[call - 1].find(": namesWith(") == std::string::npos) {
            EXPECT_NE(outcome.error, 0) << context;
          }
          expectNextRunFollows(config, folder, newSetStands, context);
        }
      }
    }
  }
}

TEST(CommitProtocolTest, AKillWhileAFailedCommitIsUndoneLeavesTheOldSet) {
  for (const Config& config : allConfigs()) {
    for (int fault = 1;; ++fault) {
      FakeFolder probe = startFolder(config);
      probe.script.failAt = fault;
      const Outcome failed = run(probe, "B");
      if (probe.calls < fault) {
        break;
      }
      // Every call after the fault: the undoing, or the clean-up.
      for (int kill = fault + 1; kill <= probe.calls; ++kill) {
        FakeFolder folder = startFolder(config);
        folder.script.failAt = fault;
        folder.script.killAt = kill;
        run(folder, "B");
        const std::string context = config.label() + ", fault at " + probe.log[fault - 1] +
                                    ", killed at " + folder.log.back();
        expectNextRunFollows(config, folder, folder.doneMarked, context);
      }
      static_cast<void>(failed);
    }
  }
}

TEST(CommitProtocolTest, TwoFaultsInOneTrialKeepTheJournalUntilTheFolderIsWhole) {
  // A fault that fails the commit, and a second one at each call of its
  // undoing; then a fault at each call of the next run's repair.
  for (const Config& config : allConfigs()) {
    for (int fault = 1;; ++fault) {
      FakeFolder probe = startFolder(config);
      probe.script.failAt = fault;
      const Outcome failed = run(probe, "B");
      if (probe.calls < fault) {
        break;
      }
      if (failed.error == 0 || !failed.committed) {
        continue; // the fault failed no commit
      }
      for (int undo = fault + 1; undo <= probe.calls; ++undo) {
        const auto failTwice = [&](FakeFolder& folder) {
          folder.script.failAt = fault;
          folder.script.alsoFailAt = undo;
          return run(folder, "B");
        };
        FakeFolder trial = startFolder(config);
        const Outcome outcome = failTwice(trial);
        const std::string context = config.label() + ", fault at " + probe.log[fault - 1] +
                                    ", then at " + trial.log[undo - 1];
        EXPECT_NE(outcome.error, 0) << context;
        expectWholeWithoutJournal(config, trial, context);
        for (int repairFault = 1;; ++repairFault) {
          FakeFolder folder = startFolder(config);
          failTwice(folder);
          folder.reset();
          folder.script.failAt = repairFault;
          run(folder, "", false);
          if (folder.calls < repairFault) {
            break;
          }
          const std::string repaired =
              context + ", the next repair's fault at " + folder.log[repairFault - 1];
          expectWholeWithoutJournal(config, folder, repaired);
          expectNextRunFollows(config, folder, false, repaired);
        }
      }
    }
  }
}

/// Another run, alive, that holds its journal and moves on to its next step
/// just before a call of this run's repair.
struct LiveStep {
  const char* what;
  std::string journal; ///< what it holds when the repair starts
  std::function<void(FakeFolder&)> act;
};

TEST(CommitProtocolTest, AJournalThatALiveRunHoldsIsNeverALeftover) {
  const std::vector<LiveStep> steps = {
      {"marks its journal done", kJournal,
       [](FakeFolder& folder) {
         folder.erase(kJournal); // renamed, outside this run's count
         folder.put(kDone, "");
         folder.liveJournal = kDone;
       }},
      {"removes its saved names and its done journal", kDone,
       [](FakeFolder& folder) {
         for (const std::string& name : kOutputs) {
           folder.erase(saved(name));
         }
         folder.erase(kDone);
         folder.liveJournal.clear();
       }},
  };
  for (const LiveStep& step : steps) {
    for (int call = 1;; ++call) {
      // The live run's new set stands; its old files still have their saved names.
      FakeFolder folder = startFolder({Start::None, Variant::Plain});
      for (const std::string& name : kOutputs) {
        folder.put(name, "B " + name);
        folder.put(saved(name), "A " + name);
      }
      folder.put(step.journal, "");
      folder.liveJournal = step.journal;
      folder.script.actAt = call;
      folder.script.act = [&step](FakeFolder& live) {
        live.script.actAt = 0; // the live step runs once, outside the count
        step.act(live);
      };
      std::string failed;
      const int error = platform::repair(folder, failed);
      if (folder.calls < call) {
        break;
      }
      const std::string context =
          std::string("the live run ") + step.what + " before " + folder.log[call - 1];
      EXPECT_TRUE(error == 0 || error == platform::kErrorDirectoryInUse)
          << context << ": " << error << " at " << failed;
      for (const std::string& line : folder.log) {
        EXPECT_TRUE(line.find(": look(") != std::string::npos ||
                    line.find(": adoptJournal(") != std::string::npos ||
                    line.find(": namesWith(") != std::string::npos)
            << context << ": the live run's commit was taken over at " << line;
      }
    }
  }
}

TEST(CommitProtocolTest, AFileAnotherProgramPutsAtAReservedNameIsNeverMoved) {
  std::vector<std::string> reserved = {kJournal, kDone};
  for (const std::string& name : kOutputs) {
    reserved.push_back(saved(name));
    reserved.push_back(marker(name));
  }
  for (const Config& config : allConfigs()) {
    for (const std::string& name : reserved) {
      for (int call = 1;; ++call) {
        FakeFolder folder = startFolder(config);
        folder.script.meddleAt = call;
        folder.script.meddleName = name;
        const Outcome outcome = run(folder, "B");
        if (folder.calls < call) {
          break;
        }
        const std::string context =
            config.label() + ", " + name + " made before " + folder.log[call - 1];
        expectHonest(outcome, folder, context);
        for (const auto& [output, bytes] : outputs(folder)) {
          EXPECT_NE(bytes, kForeign) << output << ": " << context;
        }
        if (folder.meddled) {
          const FakeFolder::Node* foreign = folder.at(name);
          ASSERT_NE(foreign, nullptr) << context << ": the foreign file is gone";
          EXPECT_EQ(foreign->bytes, kForeign) << context;
          if (outcome.error == kErrorReservedName) {
            EXPECT_EQ(outcome.failed, name) << context;
          }
          folder.erase(name); // its owner takes it away
        }
        expectNextRunFollows(config, folder, folder.doneMarked, context);
      }
    }
  }
}

/// A folder with the entries given, and which the repair must name.
struct Refused {
  const char* what;
  std::vector<std::pair<std::string, std::string>> entries;
  std::string named;
};

TEST(CommitProtocolTest, TheRepairTouchesNothingThatNoRunLeft) {
  const std::vector<Refused> cases = {
      {"a saved name without a journal", {{saved("prgscr.dat"), "x"}}, saved("prgscr.dat")},
      {"a marker without a journal", {{marker("prglst.dat"), ""}}, marker("prglst.dat")},
      {"a marker with bytes", {{kJournal, ""}, {marker("prglst.dat"), "x"}}, marker("prglst.dat")},
      {"a journal with bytes", {{kJournal, "x"}}, kJournal},
      {"a done journal with bytes", {{kDone, "x"}}, kDone},
      {"both journals", {{kJournal, ""}, {kDone, ""}}, kDone},
      {"a saved name and a marker for one output",
       {{kJournal, ""}, {saved("prgsrc.asm"), "x"}, {marker("prgsrc.asm"), ""}},
       marker("prgsrc.asm")},
  };
  for (const Refused& refused : cases) {
    FakeFolder folder = startFolder({Start::FourOld, Variant::Plain});
    for (const auto& [name, bytes] : refused.entries) {
      folder.put(name, bytes);
    }
    const std::string before = folder.listing();
    const auto bytesBefore = outputs(folder);
    const Outcome outcome = run(folder, "B");
    EXPECT_EQ(outcome.error, kErrorReservedName) << refused.what;
    EXPECT_EQ(outcome.failed, refused.named) << refused.what;
    EXPECT_EQ(folder.listing(), before) << refused.what;
    EXPECT_EQ(outputs(folder), bytesBefore) << refused.what;
    for (const std::string& call : folder.log) {
      EXPECT_TRUE(call.find(": look(") != std::string::npos ||
                  call.find(": adoptJournal(") != std::string::npos)
          << refused.what << ": " << call;
    }
  }
  // A folder at a reserved name, even under a journal.
  FakeFolder folder = startFolder({Start::FourOld, Variant::Plain});
  folder.put(kJournal, "");
  folder.put(saved("prginc.asm"), "").kind = platform::EntryKind::Folder;
  const Outcome outcome = run(folder, "B");
  EXPECT_EQ(outcome.error, kErrorReservedName);
  EXPECT_EQ(outcome.failed, saved("prginc.asm"));
}

TEST(CommitProtocolTest, AFileThatCanNeitherBeLinkedNorMovedAsideSafelyStopsTheCommit) {
  // No rename that never replaces, and the old file gets no second name
  // (another user's, or no hard links at all): rather than a rename that
  // could replace, the commit fails, and so does the next, each leaving
  // the old set as it was.
  for (const Start start : {Start::FourOld, Start::IncludeOnly}) {
    FakeFolder folder = startFolder({start, Variant::ForeignOwned});
    folder.movesByLink = true;
    const std::string before = folder.listing();
    const auto bytesBefore = outputs(folder);
    for (int attempt = 1; attempt <= 2; ++attempt) {
      const Outcome outcome = run(folder, "B");
      EXPECT_EQ(outcome.error, EPERM) << "attempt " << attempt;
      EXPECT_EQ(outcome.failed, start == Start::FourOld ? "prgscr.dat" : "prginc.asm");
      EXPECT_FALSE(folder.doneMarked);
      EXPECT_EQ(folder.listing(), before) << "attempt " << attempt;
      EXPECT_EQ(outputs(folder), bytesBefore) << "attempt " << attempt;
      folder.reset();
    }
  }
}

TEST(CommitProtocolTest, TheNextRunRemovesWhatAKilledRunSteppedAsideForDeletion) {
  const std::vector<std::string> gone = {"prgscr.dat.dravenik-gone-1",
                                         "dravenik.done.dravenik-gone-2",
                                         "prginc.asm.dravenik-old.dravenik-gone-12"};
  const std::vector<std::string> others = {
      "notes.txt.dravenik-gone-1", "prgscr.dat.dravenik-gone-x", "prgscr.dat.dravenik-gone-"};
  for (const bool underJournal : {false, true}) {
    FakeFolder folder = startFolder({Start::FourOld, Variant::Plain});
    if (underJournal) {
      folder.put(kDone, "");
    }
    for (const std::string& name : gone) {
      folder.put(name, "x");
    }
    for (const std::string& name : others) {
      folder.put(name, "somebody's");
    }
    std::string failed;
    EXPECT_EQ(platform::repair(folder, failed), 0) << failed;
    for (const std::string& name : gone) {
      EXPECT_EQ(folder.at(name), nullptr) << name;
    }
    for (const std::string& name : others) {
      EXPECT_NE(folder.at(name), nullptr) << name;
    }
  }
}

TEST(CommitProtocolTest, MovesTheIncludeFileLastAndAnEntryItCannotMoveStopsBeforeAnythingMoves) {
  FakeFolder folder = startFolder({Start::FourOld, Variant::Plain});
  ASSERT_EQ(run(folder, "B").error, 0);
  std::vector<std::string> replaced;
  for (const std::string& call : folder.log) {
    if (const auto at = call.find(": replace("); at != std::string::npos) {
      replaced.push_back(call.substr(call.find(", ") + 2));
    }
  }
  const std::vector<std::string> order = {"prgscr.dat)", "prgsrc.asm)", "prglst.dat)",
                                          "prginc.asm)"};
  EXPECT_EQ(replaced, order);

  struct Obstacle {
    const char* what;
    std::string name;
    void (*make)(FakeFolder& folder, const std::string& name);
    int error;
  };
  const Obstacle obstacles[] = {
      {"a folder", "prglst.dat",
       [](FakeFolder& at, const std::string& name) {
         at.erase(name);
         at.put(name, "").kind = platform::EntryKind::Folder;
       },
       EISDIR},
      // It could be linked, but neither replaced nor its link taken back.
      {"another user's file in a sticky folder, moved first", "prgscr.dat",
       [](FakeFolder& at, const std::string& name) { at.at(name)->pinned = true; },
       platform::kErrorOthersEntry},
      {"another user's include file in a sticky folder, moved last", "prginc.asm",
       [](FakeFolder& at, const std::string& name) { at.at(name)->pinned = true; },
       platform::kErrorOthersEntry},
  };
  for (const Obstacle& obstacle : obstacles) {
    folder = startFolder({Start::FourOld, Variant::Plain});
    obstacle.make(folder, obstacle.name);
    const std::string before = folder.listing();
    const auto bytesBefore = outputs(folder);
    folder.reset();
    const Outcome outcome = run(folder, "B");
    clearStaged(folder);
    EXPECT_EQ(outcome.error, obstacle.error) << obstacle.what;
    EXPECT_EQ(outcome.failed, obstacle.name) << obstacle.what;
    EXPECT_EQ(folder.listing(), before) << obstacle.what;
    EXPECT_EQ(outputs(folder), bytesBefore) << obstacle.what;
    for (const std::string& call : folder.log) {
      // Only looks: at names, and at the folder's list for killed runs' strays.
      EXPECT_TRUE(call.find(": look(") != std::string::npos ||
                  call.find(": namesWith(") != std::string::npos)
          << obstacle.what << ": " << call;
    }
    // The next run is refused the same way, and changes nothing either.
    folder.reset();
    EXPECT_EQ(run(folder, "C").error, obstacle.error) << obstacle.what << ", the next run";
    clearStaged(folder);
    EXPECT_EQ(folder.listing(), before) << obstacle.what << ", the next run";
  }
}

} // namespace
} // namespace dravenik
