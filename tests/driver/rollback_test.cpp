// A commit that cannot finish undoes itself: a step that fails puts back
// every step before it, a run killed half way is put right by the next run,
// failing or not, and nothing that a run did not leave is ever moved.

#include "support/host_calls.h"
#include "support/workspace.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace dravenik {
namespace {

using test::kHeader;
using test::Workspace;

const std::vector<std::string> kOutputs = {"prginc.asm", "prglst.dat", "prgsrc.asm", "prgscr.dat"};
const std::string kCleanListing = "prginc.asm\nprglst.dat\nprgscr.dat\nprgsrc.asm\n";

/// Every entry of the output folder with its bytes and modification time:
/// shows a file changed, touched, missing or left behind.
std::map<std::string, std::string> folderState(const Workspace& ws) {
  std::map<std::string, std::string> state;
  std::string listing = test::listing(ws.out());
  for (std::size_t start = 0; start < listing.size();) {
    const std::size_t end = listing.find('\n', start);
    const std::string name = listing.substr(start, end - start);
    start = end + 1;
    struct stat info {};
    if (::lstat(ws.output(name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      state[name] = "<not a regular file>";
      continue;
    }
    state[name] = test::readFile(ws.output(name)) + " @" + std::to_string(info.st_mtim.tv_sec) +
                  "." + std::to_string(info.st_mtim.tv_nsec);
  }
  return state;
}

/// The four outputs' bytes.
std::map<std::string, std::string> outputs(const Workspace& ws) {
  std::map<std::string, std::string> files;
  for (const std::string& name : kOutputs) {
    files[name] = test::exists(ws.output(name)) ? test::readFile(ws.output(name)) : "<missing>";
  }
  return files;
}

/// A workspace whose output folder holds set A (from projA) and whose
/// project folder proj makes set B; projMany has too many programs, so a
/// run of it fails after taking the folder.
struct TwoSets {
  Workspace ws;
  std::map<std::string, std::string> setA;
  std::map<std::string, std::string> setB;

  TwoSets() {
    ws.windowsComparable = false; // strace and signals: the Linux build's own
    ws.root.makeDir("projA");
    ws.root.makeDir("projMany");
    ws.root.write("projA/a.asm", "move.l #1,d0\n");
    ws.root.write("proj/b1.asm", "moveq #2,d0\n");
    ws.root.write("proj/b2.asm", std::string(300000, 'b'));
    for (int i = 1; i <= 32; ++i) {
      ws.root.write("projMany/" + test::programName(i), "nop\n");
    }
    EXPECT_EQ(ws.runWith({ws.proj(), ws.out()}).status, 0);
    setB = outputs(ws);
    EXPECT_EQ(ws.runWith({ws.root.at("projA"), ws.out()}).status, 0);
    setA = outputs(ws);
  }
  test::RunResult failingRun() const { return ws.runWith({ws.root.at("projMany"), ws.out()}); }
};

bool haveStrace() {
  return ::access(test::kStrace.c_str(), X_OK) == 0;
}

TEST(RollbackTest, AStepThatFailsPutsBackEveryStepBefore) {
  if (!haveStrace()) {
    GTEST_FAIL() << "needs strace (Debian package strace) to fail a step";
  }
  // Which outputs stand before the run: all four (each is saved as a second
  // link), or the include file alone, as a run without programs leaves it
  // (the other three go where nothing stood), or none.
  const std::vector<std::vector<std::string>> starts = {kOutputs, {"prginc.asm"}, {}};
  std::map<std::string, int> failedSteps;
  for (const auto& standing : starts) {
    // The journal's move that never replaces is a renameat2 of its own, or
    // else one more link.
    for (const std::string call : {"linkat", "renameat", "renameat2", "unlinkat"}) {
      if (call == "renameat2" && call != test::kNoReplaceMoveCall) {
        continue;
      }
      for (int step = 1; step < 24; ++step) {
        TwoSets sets;
        for (const std::string& name : kOutputs) {
          if (std::find(standing.begin(), standing.end(), name) == standing.end()) {
            sets.ws.root.remove("out/" + name);
          }
        }
        const auto before = folderState(sets.ws);
        const std::string where = call + " #" + std::to_string(step) + " with " +
                                  std::to_string(standing.size()) + " outputs standing";
        const test::RunResult result = test::runProgram(
            test::kStrace,
            test::underStrace({"-e", "inject=" + call + ":error=EIO:when=" + std::to_string(step)},
                              {sets.ws.proj(), sets.ws.out()}));
        if (result.status == 0) {
          // Past the commit's last call of this kind, or a call whose
          // failure the run may shrug off (removing what is no longer needed).
          EXPECT_EQ(outputs(sets.ws), sets.setB) << where;
          // What it left behind, the next run clears, and succeeds.
          EXPECT_EQ(sets.ws.run().status, 0) << where;
          EXPECT_EQ(test::listing(sets.ws.out()), kCleanListing) << where;
          if (call != "unlinkat") {
            break;
          }
          continue;
        }
        ++failedSteps[call];
        EXPECT_EQ(result.status, 1) << where << ": " << result.out << result.err;
        EXPECT_NE(result.out.find("Fatal Error: Cannot create " + sets.ws.out() + "/"),
                  std::string::npos)
            << where << ": " << result.out;
        EXPECT_NE(result.out.find(": Input/output error.\n"), std::string::npos)
            << where << ": " << result.out;
        EXPECT_EQ(folderState(sets.ws), before) << where;
        // And the run after it goes through, leaving nothing behind.
        EXPECT_EQ(sets.ws.run().status, 0) << where;
        EXPECT_EQ(outputs(sets.ws), sets.setB) << where;
        EXPECT_EQ(test::listing(sets.ws.out()), kCleanListing) << where;
      }
    }
  }
  EXPECT_GE(failedSteps["linkat"], 4) << "every saved link was failed once";
  EXPECT_GE(failedSteps["renameat"], 4) << "every rename was failed once";
  EXPECT_GE(failedSteps[test::kNoReplaceMoveCall], 1) << "the journal's move was failed";
}

TEST(RollbackTest, AFailedCloseStopsTheRunAndKeepsTheOldSet) {
  if (!haveStrace()) {
    GTEST_FAIL() << "needs strace (Debian package strace) to fail a close";
  }
  const std::string phase1 = kHeader + "Including project files... ";
  const std::string phase2 = kHeader + "Including project files... ok\nParsing source code... ";
  struct Case {
    /// The file whose close fails (EIO, as a full NFS server answers), in the output folder.
    std::string closing;
    /// The output that stands in no set before the run: it gets a marker.
    std::string absent;
    /// The console after the progress text; <out> stands for the folder.
    std::string console;
  };
  const Case cases[] = {
      {"prglst.dat.dravenik-new", "",
       phase1 + "\nFatal Error: Cannot write <out>/prglst.dat: Input/output error.\n\n"},
      {"prginc.asm.dravenik-new", "",
       phase1 + "\nFatal Error: Cannot write <out>/prginc.asm: Input/output error.\n\n"},
      {"prgsrc.asm.dravenik-new", "",
       phase2 + "\nFatal Error: Cannot write <out>/prgsrc.asm: Input/output error.\n\n"},
      {"prgscr.dat.dravenik-new", "",
       phase2 + "\nFatal Error: Cannot write <out>/prgscr.dat: Input/output error.\n\n"},
      // A marker that may not be sound: the commit rolls back, and it goes.
      {"prgsrc.asm.dravenik-none", "prgsrc.asm",
       phase2 + "\nFatal Error: Cannot create <out>/prgsrc.asm: Input/output error.\n\n"},
  };
  for (const Case& c : cases) {
    TwoSets sets;
    if (!c.absent.empty()) {
      sets.ws.root.remove("out/" + c.absent);
      sets.setA[c.absent] = "<missing>";
    }
    const auto before = folderState(sets.ws);
    const std::string closing = sets.ws.output(c.closing);
    const test::RunResult result = test::runProgram(
        test::kStrace, test::underStrace({"-P", closing, "-e", "inject=close:error=EIO"},
                                         {sets.ws.proj(), sets.ws.out()}));
    std::string expected = c.console;
    expected.replace(expected.find("<out>"), 5, sets.ws.out());
    EXPECT_EQ(result.status, 1) << c.closing << ": " << result.err;
    EXPECT_EQ(result.out, expected) << c.closing;
    EXPECT_EQ(folderState(sets.ws), before)
        << c.closing << ": the old set changed or a file was left";
    EXPECT_EQ(outputs(sets.ws), sets.setA) << c.closing;
    // The run after it goes through, leaving nothing behind.
    EXPECT_EQ(sets.ws.run().status, 0) << c.closing;
    EXPECT_EQ(outputs(sets.ws), sets.setB) << c.closing;
    EXPECT_EQ(test::listing(sets.ws.out()), kCleanListing) << c.closing;
  }
}

TEST(RollbackTest, WithoutRenameat2AMoveNeverReplacesAndWithoutLinksTooTheRunStops) {
  if (!haveStrace()) {
    GTEST_FAIL() << "needs strace (Debian package strace) to fail renameat2";
  }
  // Which outputs stand before the run, as in AStepThatFailsPutsBackEveryStepBefore.
  const std::vector<std::vector<std::string>> starts = {kOutputs, {"prginc.asm"}, {}};
  for (const auto& standing : starts) {
    // renameat2 fails as on FUSE (EINVAL); then hard links fail too, as on FAT (EPERM).
    for (const bool links : {true, false}) {
      TwoSets sets;
      for (const std::string& name : kOutputs) {
        if (std::find(standing.begin(), standing.end(), name) == standing.end()) {
          sets.ws.root.remove("out/" + name);
          sets.setA[name] = "<missing>";
        }
      }
      const auto before = folderState(sets.ws);
      const std::string where =
          std::to_string(standing.size()) + " outputs standing" + (links ? "" : ", no hard links");
      std::vector<std::string> options = {"-e", "inject=renameat2:error=EINVAL"};
      if (!links) {
        options.insert(options.end(), {"-e", "inject=linkat,link:error=EPERM"});
      }
      const test::RunResult result = test::runProgram(
          test::kStrace, test::underStrace(options, {sets.ws.proj(), sets.ws.out()}));
      if (links) {
        EXPECT_EQ(result.status, 0) << where << ": " << result.out << result.err;
        EXPECT_EQ(result.out, test::kSuccess) << where;
        EXPECT_EQ(outputs(sets.ws), sets.setB) << where;
        EXPECT_EQ(test::listing(sets.ws.out()), kCleanListing) << where;
        continue;
      }
      // No move that never replaces can be made: loudly, nothing changed.
      EXPECT_EQ(result.status, 1) << where << ": " << result.out << result.err;
      EXPECT_NE(result.out.find("Fatal Error: Cannot create " + sets.ws.out() + "/"),
                std::string::npos)
          << where << ": " << result.out;
      EXPECT_NE(result.out.find(": Operation not permitted.\n"), std::string::npos)
          << where << ": " << result.out;
      EXPECT_EQ(folderState(sets.ws), before) << where;
      EXPECT_EQ(outputs(sets.ws), sets.setA) << where;
      EXPECT_EQ(sets.ws.run().status, 0) << where << ", then a run without a fault";
      EXPECT_EQ(outputs(sets.ws), sets.setB) << where << ", then a run without a fault";
      EXPECT_EQ(test::listing(sets.ws.out()), kCleanListing) << where;
    }
  }
}

TEST(RollbackTest, AnOutputThatCannotBeReplacedLeavesTheFolderAsItWas) {
  TwoSets sets;
  const std::string immutable = sets.ws.output("prginc.asm");
  const test::RunResult chattr = test::runProgram("/usr/bin/chattr", {"+i", immutable});
  if (chattr.status != 0) {
    GTEST_SKIP() << "this file system or user cannot make a file immutable: " << chattr.err;
  }
  const auto before = folderState(sets.ws);
  const test::RunResult result = sets.ws.run();
  test::runProgram("/usr/bin/chattr", {"-i", immutable});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kHeader +
                            "Including project files... ok\nParsing source code... \nFatal "
                            "Error: Cannot create " +
                            immutable + ": Operation not permitted.\n\n");
  EXPECT_EQ(folderState(sets.ws), before);
}

TEST(RollbackTest, ARunKilledInsideTheCommitIsPutRightByTheNextRun) {
  if (!haveStrace()) {
    GTEST_FAIL() << "needs strace (Debian package strace) to pause a run inside its commit";
  }
  struct Moment {
    const char* what;
    /// Pauses the run at the moment, long enough to kill it there.
    const char* inject;
    /// The set that the next run must leave: the old one, or the new one
    /// once every name has moved.
    bool newSetStands;
  };
  // The journal's move is the first renameat2, or else the link after the
  // four saved links.
  const std::string done =
      std::string("inject=") + test::kNoReplaceMoveCall + ":delay_exit=2000000:when=" +
      std::to_string(test::kNoReplaceMoveCall == std::string("linkat") ? kOutputs.size() + 1 : 1);
  const Moment moments[] = {
      {"after the first rename", "inject=renameat:delay_enter=2000000:when=2", false},
      {"after the journal is done", done.c_str(), true},
  };
  for (const Moment& moment : moments) {
    TwoSets sets;
    test::RunningProgram paused = test::startProgram(
        test::kStrace, test::underStrace({"-e", moment.inject}, {sets.ws.proj(), sets.ws.out()}));
    // It is there when the source text is new but the include file still old.
    bool there = false;
    for (int i = 0; i < 500 && !there; ++i) {
      ::usleep(10'000);
      const auto now = outputs(sets.ws);
      there = now.at("prgscr.dat") == sets.setB.at("prgscr.dat") &&
              (moment.newSetStands ? test::exists(sets.ws.output("dravenik.done"))
                                   : now.at("prginc.asm") == sets.setA.at("prginc.asm"));
    }
    const int tool = test::tracedChild(paused.pid);
    ASSERT_TRUE(there && tool > 0) << moment.what << ": the run never got there";
    ::kill(tool, SIGKILL);
    test::finishProgram(paused);
    if (!moment.newSetStands) {
      EXPECT_NE(outputs(sets.ws), sets.setA)
          << moment.what << ": the kill landed before the commit";
    }

    const auto expected = moment.newSetStands ? sets.setB : sets.setA;
    const test::RunResult failing = sets.failingRun();
    EXPECT_EQ(failing.status, 1) << moment.what;
    EXPECT_EQ(outputs(sets.ws), expected) << moment.what << ", then a failing run";
    EXPECT_EQ(test::listing(sets.ws.out()), kCleanListing) << moment.what;

    EXPECT_EQ(sets.ws.run().status, 0) << moment.what;
    EXPECT_EQ(outputs(sets.ws), sets.setB) << moment.what << ", then a complete run";
    EXPECT_EQ(test::listing(sets.ws.out()), kCleanListing) << moment.what;
  }
}

/// The signals that the process at pid holds back now, from /proc.
unsigned long long blockedSignals(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) == 0) {
      return std::stoull(line.substr(line.find_first_not_of(" \t", 7)), nullptr, 16);
    }
  }
  return 0;
}

TEST(RollbackTest, AStopThatComesDuringTheCommitWaitsForItsEnd) {
  if (!haveStrace()) {
    GTEST_FAIL() << "needs strace (Debian package strace) to pause a run inside its commit";
  }
  TwoSets sets;
  // Paused inside its second rename: the source text is new, the include file old.
  test::RunningProgram paused = test::startProgram(
      test::kStrace, test::underStrace({"-e", "inject=renameat:delay_enter=1500000:when=2"},
                                       {sets.ws.proj(), sets.ws.out()}));
  int tool = -1;
  for (int i = 0; i < 500; ++i) {
    ::usleep(10'000);
    tool = test::tracedChild(paused.pid);
    if (tool > 0 && outputs(sets.ws).at("prgscr.dat") == sets.setB.at("prgscr.dat")) {
      break;
    }
  }
  ASSERT_GT(tool, 0);
  const unsigned long long held = blockedSignals(tool);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_NE(held & (1ULL << (signal - 1)), 0u) << "signal " << signal << " is not held";
  }
  ::kill(tool, SIGTERM);
  test::finishProgram(paused);
  EXPECT_EQ(outputs(sets.ws), sets.setB) << "the commit went on to its end";
  EXPECT_EQ(test::listing(sets.ws.out()), kCleanListing);
}

TEST(RollbackTest, NeverMovesWhatNoRunLeftAtItsReservedNames) {
  std::vector<std::string> reserved = {"dravenik.commit", "dravenik.done"};
  for (const std::string& name : kOutputs) {
    reserved.push_back(name + ".dravenik-old");
    reserved.push_back(name + ".dravenik-none");
  }
  for (const std::string& name : reserved) {
    for (const bool folder : {false, true}) {
      Workspace ws;
      ws.root.write("proj/a.asm", "nop\n");
      ASSERT_EQ(ws.run().status, 0);
      if (folder) {
        ws.root.makeDir("out/" + name);
        ws.root.write("out/" + name + "/inside", "the user's");
      } else {
        ws.root.write("out/" + name, "the user's");
      }
      const auto before = folderState(ws);
      const std::string listing = test::listing(ws.root.path());
      const test::RunResult result = ws.run();
      const std::string what = (folder ? "a folder at " : "a file at ") + name;
      EXPECT_EQ(result.status, 1) << what;
      EXPECT_EQ(result.out, kHeader + "Including project files... \nFatal Error: Cannot create " +
                                ws.output(name) +
                                ": the name is reserved for the tool's own files.\n\n")
          << what;
      EXPECT_EQ(folderState(ws), before) << what;
      EXPECT_EQ(test::listing(ws.root.path()), listing) << what;
    }
  }
}

} // namespace
} // namespace dravenik
