// What only the Windows build can show, run under Wine beside the Linux
// build: files held open by another program, runs at once that wait their
// turn (under one Wine server and under two), names and the system code
// page, long paths, runs killed or stopped at random moments and inside
// their commit and what the next run makes of it, output names that never go
// missing, reserved names, and the read-only attribute. Skipped unless
// tests/windows/differential.sh set the Windows side up (see docs/windows.md).

#include "platform/windows/win32_constants.h"
#include "support/workspace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dravenik {
namespace {

namespace fs = std::filesystem;
using test::kHeader;
using test::kSuccess;
using test::RunResult;
using test::TempDir;

const std::vector<std::string> kOutputs = {"prginc.asm", "prglst.dat", "prgsrc.asm", "prgscr.dat"};
const std::string kPhase1 = kHeader + "Including project files... ";
const std::string kBothPhases = kHeader + "Including project files... ok\nParsing source code... ";
/// A project file large enough that a run copying it is still under way
/// when the test has seen it start and stopped it.
constexpr off_t kLongRunBytes = off_t{128} << 20;
constexpr auto kStartTimeout = std::chrono::seconds(60);
constexpr auto kPoll = std::chrono::milliseconds(1);
/// One folder name of a deep path; three of them make a path of over 300 characters.
const std::string kLongFolderName(100, 'd');
constexpr std::size_t kLongPathLength = 300;

/// What runs the Windows build: set up by tests/windows/differential.sh.
struct WindowsSide {
  std::string runner;       ///< Wine, for the .exe's width
  std::string tool;         ///< dravenik.exe, 64- or 32-bit
  std::string holder;       ///< hold_file.exe (tests/windows/hold_file.cpp)
  std::string secondPrefix; ///< a Wine prefix with a server of its own
};

std::optional<WindowsSide> windowsSide() {
  const char* names[] = {"DRAVENIK_WINDOWS_RUNNER", "DRAVENIK_WINDOWS_TOOL",
                         "DRAVENIK_WINDOWS_HOLDER", "DRAVENIK_WINDOWS_SECOND_PREFIX"};
  std::vector<std::string> values;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
      return std::nullopt;
    }
    values.emplace_back(value);
  }
  return WindowsSide{values[0], values[1], values[2], values[3]};
}

const char* const kNoWindowsSide =
    "no Windows build to run (tests/windows/differential.sh runs it)";

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

/// The console with the line breaks the Linux build prints (the Windows
/// runtime writes CR LF).
RunResult withLinuxLineBreaks(RunResult result) {
  replaceAll(result.out, "\r\n", "\n");
  return result;
}

/// Runs the Windows build with arguments, in Wine prefix (and so under its
/// server) when one is given, else in the environment's.
RunResult runWindows(const WindowsSide& side, const std::vector<std::string>& arguments,
                     const std::string& prefix = {}) {
  std::vector<std::string> command = {side.runner, side.tool};
  command.insert(command.end(), arguments.begin(), arguments.end());
  if (prefix.empty()) {
    return withLinuxLineBreaks(test::runProgram(
        side.runner, std::vector<std::string>(command.begin() + 1, command.end())));
  }
  command.insert(command.begin(), "WINEPREFIX=" + prefix);
  return withLinuxLineBreaks(test::runProgram("/usr/bin/env", command));
}

/// Runs the Windows build runs times while another Windows program holds
/// path open (mode "reading", "sharing" or "writing", see hold_file.cpp).
RunResult runWindowsHolding(const WindowsSide& side, const std::string& path, const char* mode,
                            const std::vector<std::string>& arguments, int runs = 1) {
  std::vector<std::string> command = {side.holder, path, mode, std::to_string(runs), side.tool};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return withLinuxLineBreaks(test::runProgram(side.runner, command));
}

/// Every entry of folder by name: a regular file's content (its size, for a
/// large one), or that it is something else.
std::map<std::string, std::string> folderOf(const std::string& folder) {
  constexpr std::uintmax_t kLargestRead = 1 << 20;
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::string& what = entries[entry.path().filename().string()];
    if (!entry.is_regular_file()) {
      what = "<not a file>";
    } else if (entry.file_size() > kLargestRead) {
      what = "<" + std::to_string(entry.file_size()) + " bytes>";
    } else {
      what = test::readFile(entry.path().string());
    }
  }
  return entries;
}

/// The content of the file at path, or nothing when it cannot be read (a
/// file that a run is moving, say).
std::optional<std::string> contentOf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  if (!(file && content << file.rdbuf())) {
    return std::nullopt;
  }
  return content.str();
}

/// A project folder "proj" with two programs and an output folder "out"
/// holding an earlier run's files.
void makeProjectAndStaleOutputs(const TempDir& root) {
  root.makeDir("proj");
  root.makeDir("out");
  root.write("proj/a.asm", "nop\r\n");
  root.write("proj/b.asm", "rts\r\n");
  for (const std::string& name : kOutputs) {
    root.write("out/" + name, "stale " + name);
  }
}

/// Starts the Windows build with arguments, in Wine prefix (and so under its
/// server) when one is given, else in the environment's.
test::RunningProgram startWindows(const WindowsSide& side,
                                  const std::vector<std::string>& arguments,
                                  const std::string& prefix = {}) {
  std::vector<std::string> command = {"WINEPREFIX=" + prefix, side.runner, side.tool};
  command.insert(command.end(), arguments.begin(), arguments.end());
  if (prefix.empty()) {
    return test::startProgram(side.runner,
                              std::vector<std::string>(command.begin() + 2, command.end()));
  }
  return test::startProgram("/usr/bin/env", command);
}

/// What a run prints after the header when it finds the output folder out
/// taken: its first phase, once, and the line that says it waits.
std::string waitingFor(const std::string& out) {
  return "Including project files... \nWaiting for another run in " + out + " to finish.\n";
}

/// Wine turns SIGINT into Ctrl-C; the exit code reaches a POSIX parent as
/// its low byte.
constexpr int kStopStatus = static_cast<int>(kWindowsStopExitCode & 0xffu);

TEST(WindowsBuildTest, LetsOneRunAtATimeTakeTheOutputFolderAndTheOthersWait) {
  const std::optional<WindowsSide> side = windowsSide();
  if (!side) {
    GTEST_SKIP() << kNoWindowsSide;
  }
  struct Case {
    const char* what;
    std::string secondPrefix; // where the other runs run; empty: beside the first
    /// The output folder is the project folder: the first run has read its
    /// include file back through a handle of its own, and closed it, by
    /// the time it is stopped (a lock that closing any handle let go would
    /// be gone).
    bool intoProjectFolder;
  };
  const Case cases[] = {
      {"one Wine server", "", false},
      {"two Wine servers", side->secondPrefix, false},
      {"two Wine servers, output into the project folder", side->secondPrefix, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    makeProjectAndStaleOutputs(root);
    root.write("proj/z.asm", ""); // copied last
    ASSERT_EQ(::truncate(root.at("proj/z.asm").c_str(), kLongRunBytes), 0);
    const std::string proj = root.at("proj");
    const std::string out = c.intoProjectFolder ? proj : root.at("out");
    // Besides the run's new files: the three programs, or the old outputs.
    const std::size_t before = c.intoProjectFolder ? 3 : kOutputs.size();
    const std::size_t after = c.intoProjectFolder ? before + kOutputs.size() : kOutputs.size();

    // The first run is stopped once it is copying the long program, and so holds the folder.
    test::RunningProgram first = test::startProgram(side->runner, {side->tool, proj, out});
    const std::string copying = out + "/prgscr.dat.dravenik-new";
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    auto copied = [&copying] {
      std::error_code noFileYet;
      const std::uintmax_t size = fs::file_size(copying, noFileYet);
      return noFileYet ? 0 : size;
    };
    while (copied() <= kIoBlockSize && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kPoll);
    }
    // Stopped, not just asked to stop: a write under way ends first.
    ASSERT_EQ(::kill(first.pid, SIGSTOP), 0);
    int stopped = 0;
    ASSERT_EQ(::waitpid(first.pid, &stopped, WUNTRACED), first.pid);
    ASSERT_TRUE(WIFSTOPPED(stopped));
    EXPECT_TRUE(test::exists(copying)) << "the first run was not caught under way";
    const auto during = folderOf(out);
    // The new files, and the lock file that holds the folder.
    EXPECT_EQ(during.size(), before + kOutputs.size() + 1);
    EXPECT_TRUE(test::exists(out + "/" + std::string(kWindowsLockFileName)));
    const std::string waiting = kHeader + waitingFor(out);
    const std::string waitingLine = "Waiting for another run in " + out;

    // A run that finds the folder taken waits, touching nothing, and a
    // Ctrl-C ends it at once.
    test::RunningProgram interrupted = startWindows(*side, {proj, out}, c.secondPrefix);
    ASSERT_TRUE(test::readOutputUntil(interrupted, waitingLine, kStartTimeout)) << interrupted.out;
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // well inside the wait
    ASSERT_EQ(::kill(interrupted.pid, SIGINT), 0);
    const RunResult stoppedResult = withLinuxLineBreaks(test::finishProgram(interrupted));
    EXPECT_EQ(stoppedResult.status, kStopStatus);
    EXPECT_EQ(stoppedResult.out, waiting);
    EXPECT_EQ(folderOf(out), during) << "a run stopped while it waited touched the folder";

    // Another waits its turn, and runs once the first is done.
    test::RunningProgram second = startWindows(*side, {proj, out}, c.secondPrefix);
    ASSERT_TRUE(test::readOutputUntil(second, waitingLine, kStartTimeout)) << second.out;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(folderOf(out), during) << "the waiting run touched the folder";
    ASSERT_EQ(::kill(first.pid, SIGCONT), 0);
    const RunResult firstResult = withLinuxLineBreaks(test::finishProgram(first));
    EXPECT_EQ(firstResult.status, 0);
    EXPECT_EQ(firstResult.out, kSuccess);
    const RunResult secondResult = withLinuxLineBreaks(test::finishProgram(second));
    EXPECT_EQ(secondResult.status, 0);
    EXPECT_EQ(secondResult.out, waiting + "ok\nParsing source code... ok\n\n");
    // The lock file went with the last run.
    EXPECT_EQ(folderOf(out).size(), after) << test::listing(out);
    EXPECT_GT(fs::file_size(out + "/prgscr.dat"), static_cast<std::uintmax_t>(kLongRunBytes));
  }
}

/// Holds an exclusive lock on a file, as a program writing it would on Linux.
struct HeldLock {
  int fd;
  explicit HeldLock(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << path;
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() { ::close(fd); }
};

TEST(WindowsBuildTest, ReadsNoProjectFileThatAnotherProgramIsWriting) {
  const std::optional<WindowsSide> side = windowsSide();
  if (!side) {
    GTEST_SKIP() << kNoWindowsSide;
  }
  TempDir linux;
  TempDir windows;
  makeProjectAndStaleOutputs(linux);
  makeProjectAndStaleOutputs(windows);
  RunResult fromLinux;
  {
    const HeldLock lock(linux.at("proj/b.asm"));
    fromLinux = test::runTool({linux.at("proj"), linux.at("out")});
  }
  RunResult fromWindows = runWindowsHolding(*side, windows.at("proj/b.asm"), "writing",
                                            {windows.at("proj"), windows.at("out")});
  EXPECT_EQ(fromLinux.out, kBothPhases + "\nFatal Error: Cannot read project file " +
                               linux.at("proj") + "/b.asm: in use by another program.\n\n");
  replaceAll(fromWindows.out, windows.path(), linux.path());
  replaceAll(fromWindows.out, "\\", "/");
  EXPECT_EQ(fromWindows.out, fromLinux.out);
  EXPECT_EQ(fromWindows.status, fromLinux.status);
  EXPECT_EQ(folderOf(windows.at("out")), folderOf(linux.at("out")));
}

TEST(WindowsBuildTest, LeavesTheFolderAsItWasWhenAnOutputIsHeld) {
  const std::optional<WindowsSide> side = windowsSide();
  if (!side) {
    GTEST_SKIP() << kNoWindowsSide;
  }
  // Each output in turn is held by a program that reads it and lets nobody
  // move it: the commit stops before anything new stands anywhere, and
  // every old file that already stepped aside goes back. (The Linux build
  // replaces a file in use, which POSIX allows.)
  for (const std::string& held : kOutputs) {
    SCOPED_TRACE(held);
    TempDir root;
    makeProjectAndStaleOutputs(root);
    const auto before = folderOf(root.at("out"));
    const RunResult result = runWindowsHolding(*side, root.at("out/" + held), "reading",
                                               {root.at("proj"), root.at("out")});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, kBothPhases + "\nFatal Error: Cannot create " + root.at("out") + "\\" +
                              held + ": in use by another program.\n\n");
    EXPECT_EQ(folderOf(root.at("out")), before);
  }
}

TEST(WindowsBuildTest, WritesANameInTheSystemCodePagesBytes) {
  const std::optional<WindowsSide> side = windowsSide();
  if (!side) {
    GTEST_SKIP() << kNoWindowsSide;
  }
  // The same name, "cafe" with an acute accent, on both sides. The Linux
  // build writes the file system's bytes (UTF-8: C3 A9); the Windows build
  // writes the system code page's (1252 under Wine here: E9), exactly as the
  // Linux build writes a name made of those bytes. One byte less changes the
  // name list's end mark too.
  const std::string utf8Name = "caf\xc3\xa9.asm";
  const std::string codePageName = "caf\xe9.asm";
  TempDir linux;
  TempDir linuxWithCodePageBytes;
  TempDir windows;
  for (const auto& [root, name] :
       {std::pair{&linux, utf8Name}, std::pair{&linuxWithCodePageBytes, codePageName},
        std::pair{&windows, utf8Name}}) {
    makeProjectAndStaleOutputs(*root);
    root->write("proj/" + name, "nop\r\n");
  }
  const RunResult fromLinux = test::runTool({linux.at("proj"), linux.at("out")});
  const RunResult fromLinuxWithCodePageBytes =
      test::runTool({linuxWithCodePageBytes.at("proj"), linuxWithCodePageBytes.at("out")});
  const RunResult fromWindows = runWindows(*side, {windows.at("proj"), windows.at("out")});
  EXPECT_EQ(fromLinux.status, 0);
  EXPECT_EQ(fromWindows.status, 0);
  EXPECT_EQ(fromWindows.out, fromLinux.out);
  EXPECT_EQ(test::readFile(linux.at("out/prglst.dat")), "a.asm\x80"
                                                        "b.asm\x80" +
                                                            utf8Name + std::string(1, '\0'));
  EXPECT_EQ(test::readFile(windows.at("out/prglst.dat")), "a.asm\x80"
                                                          "b.asm\x80" +
                                                              codePageName + std::string(2, '\0'));
  EXPECT_EQ(folderOf(windows.at("out")), folderOf(linuxWithCodePageBytes.at("out")));
}

TEST(WindowsBuildTest, RefusesANameOutsideTheSystemCodePage) {
  const std::optional<WindowsSide> side = windowsSide();
  if (!side) {
    GTEST_SKIP() << kNoWindowsSide;
  }
  // Cyrillic zhe has no place in code page 1252: no name the Windows build
  // could write would be the file's. The Linux build takes the file
  // system's bytes as they are.
  const std::string name = "\xd0\xb6.asm";
  TempDir linux;
  TempDir windows;
  for (const TempDir* root : {&linux, &windows}) {
    makeProjectAndStaleOutputs(*root);
    root->write("proj/" + name, "nop\r\n");
  }
  const auto before = folderOf(windows.at("out"));
  EXPECT_EQ(test::runTool({linux.at("proj"), linux.at("out")}).status, 0);
  const RunResult fromWindows = runWindows(*side, {windows.at("proj"), windows.at("out")});
  EXPECT_EQ(fromWindows.status, 1);
  EXPECT_EQ(fromWindows.out,
            kPhase1 + "\nFatal Error: Cannot read project file " + windows.at("proj") +
                "\\?.asm: the name cannot be written in the system code page.\n\n");
  EXPECT_EQ(folderOf(windows.at("out")), before);
}

TEST(WindowsBuildTest, WorksInAFolderDeeperThanThreeHundredCharacters) {
  const std::optional<WindowsSide> side = windowsSide();
  if (!side) {
    GTEST_SKIP() << kNoWindowsSide;
  }
  test::Workspace ws;
  const std::string deep = kLongFolderName + "/" + kLongFolderName + "/" + kLongFolderName;
  ws.root.makeDir(deep + "/proj");
  ws.root.makeDir(deep + "/out");
  ws.root.write(deep + "/proj/a.asm", "nop\r\n");
  ws.root.write(deep + "/out/prgscr.dat", "stale");
  const std::string proj = ws.root.at(deep + "/proj");
  ASSERT_GT(proj.size(), kLongPathLength);
  const RunResult result = ws.runWith({proj, ws.root.at(deep + "/out")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kSuccess);
  EXPECT_EQ(ws.windowsRuns, 1) << "the Windows build ran beside the Linux build";
}

TEST(WindowsBuildTest, SortsOutWhatAKilledRunLeftWithoutLosingAFile) {
  const std::optional<WindowsSide> side = windowsSide();
  if (!side) {
    GTEST_SKIP() << kNoWindowsSide;
  }
  // A commit killed half way, made by hand as either build leaves it (so
  // the Windows build repairs the Linux build's leftovers too): the old
  // include file and offset table saved as second hard links, not yet
  // replaced; the old name list saved and replaced; the source text, which
  // had no old file, marked absent and already in place; the new include
  // file and offset table still under their staging names. With the journal
  // the commit is undone; marked done, it is finished.
  struct Case {
    const char* what;
    const char* journal;
    bool programs;
    std::map<std::string, std::string> expected; // by name; "<new>": this run's
  };
  const Case cases[] = {
      {"journal, a run without programs",
       "dravenik.commit",
       false,
       {{"prginc.asm", "stale prginc.asm"},
        {"prglst.dat", "stale prglst.dat"},
        {"prgsrc.asm", "stale prgsrc.asm"}}},
      {"journal, a complete run",
       "dravenik.commit",
       true,
       {{"prginc.asm", "<new>"},
        {"prglst.dat", "<new>"},
        {"prgsrc.asm", "<new>"},
        {"prgscr.dat", "<new>"}}},
      {"done, a run without programs",
       "dravenik.done",
       false,
       {{"prginc.asm", "stale prginc.asm"},
        {"prglst.dat", "killed run's list"},
        {"prgsrc.asm", "stale prgsrc.asm"},
        {"prgscr.dat", "killed run's source text"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    makeProjectAndStaleOutputs(root);
    if (!c.programs) {
      root.remove("proj/a.asm");
      root.remove("proj/b.asm");
    }
    root.remove("out/prgscr.dat");
    for (const char* name : {"prginc.asm", "prgsrc.asm", "prglst.dat"}) {
      const std::string at = root.at(std::string("out/") + name);
      ASSERT_EQ(::link(at.c_str(), (at + ".dravenik-old").c_str()), 0) << name;
    }
    root.remove("out/prglst.dat");
    root.write("out/prglst.dat", "killed run's list");
    root.write("out/prgscr.dat.dravenik-none", "");
    root.write("out/prgscr.dat", "killed run's source text");
    root.write("out/prgsrc.asm.dravenik-new", "killed run's table");
    root.write("out/prginc.asm.dravenik-new", "killed run's include file");
    root.write(std::string("out/") + c.journal, "");
    const RunResult result = runWindows(*side, {root.at("proj"), root.at("out")});
    EXPECT_EQ(result.status, c.programs ? 0 : 1) << result.out;
    const auto after = folderOf(root.at("out"));
    ASSERT_EQ(after.size(), c.expected.size()) << test::listing(root.at("out"));
    for (const auto& [name, content] : c.expected) {
      ASSERT_EQ(after.count(name), 1u) << name;
      if (content == "<new>") {
        EXPECT_FALSE(after.at(name).starts_with("stale") || after.at(name).starts_with("killed"))
            << name;
      } else {
        EXPECT_EQ(after.at(name), content) << name;
      }
    }
  }
}

/// True once the started run has ended (it is left for finishProgram to collect).
bool hasEnded(const test::RunningProgram& running) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(running.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == running.pid;
}

/// Starts the Windows build with arguments and freezes it (SIGSTOP) at the
/// first moment the test sees there() hold and finds it still holding once
/// the run is frozen: the run, caught there. Empty when the run got past
/// every time (it has then ended, collected).
std::optional<test::RunningProgram> catchRun(const WindowsSide& side,
                                             const std::vector<std::string>& arguments,
                                             const std::function<bool()>& there) {
  std::vector<std::string> command = {side.tool};
  command.insert(command.end(), arguments.begin(), arguments.end());
  test::RunningProgram running = test::startProgram(side.runner, command);
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (!hasEnded(running) && std::chrono::steady_clock::now() < deadline) {
    if (!there()) {
      continue;
    }
    EXPECT_EQ(::kill(running.pid, SIGSTOP), 0);
    siginfo_t info{};
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(running.pid), &info, WSTOPPED | WEXITED | WNOWAIT),
              0);
    if (info.si_code != CLD_STOPPED) {
      break; // it ended first
    }
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(running.pid), &info, WSTOPPED), 0);
    if (there()) {
      return running;
    }
    EXPECT_EQ(::kill(running.pid, SIGCONT), 0);
  }
  test::finishProgram(running);
  return std::nullopt;
}

/// Kills a started run at once, as a power cut or a task manager would, and
/// waits until it is gone.
RunResult killRun(test::RunningProgram& running) {
  EXPECT_EQ(::kill(running.pid, SIGKILL), 0);
  return withLinuxLineBreaks(test::finishProgram(running));
}

/// A project folder of count programs, each a line naming its set.
void makeProject(const TempDir& root, const std::string& folder, int count,
                 const std::string& set) {
  root.makeDir(folder);
  for (int i = 1; i <= count; ++i) {
    root.write(folder + "/" + test::programName(i), " nop ; " + set + "\r\n");
  }
}

/// The sets of outputs that two projects give, made by the Windows build in
/// folders of their own; "proj" has too many programs, so a run from it fails
/// before it makes anything.
struct TwoSets {
  std::map<std::string, std::string> a;
  std::map<std::string, std::string> b;
};

TwoSets makeTwoSets(const WindowsSide& side, const TempDir& root) {
  makeProject(root, "projA", 2, "A");
  makeProject(root, "projB", 3, "B");
  makeProject(root, "proj", static_cast<int>(MaxProjectFiles) + 1, "too many");
  TwoSets sets;
  for (const auto& [project, set] : {std::pair{"projA", &sets.a}, std::pair{"projB", &sets.b}}) {
    const std::string folder = root.at(std::string("set-") + project);
    root.makeDir(std::string("set-") + project);
    EXPECT_EQ(runWindows(side, {root.at(project), folder}).status, 0) << project;
    *set = folderOf(folder);
    EXPECT_EQ(set->size(), kOutputs.size()) << project;
  }
  return sets;
}

/// The console of a run from "proj" (too many programs) into out.
std::string tooManyPrograms() {
  return kPhase1 + "\nFatal Error: Too many project files (at most 31).\n\n";
}

/// The four outputs in folder, each whole file by name, "<missing>" where none stands.
std::map<std::string, std::string> outputsIn(const std::string& folder) {
  std::map<std::string, std::string> outputs;
  for (const std::string& name : kOutputs) {
    outputs[name] = contentOf(folder + "/" + name).value_or("<missing>");
  }
  return outputs;
}

TEST(WindowsBuildTest, ARunKilledAtARandomMomentLeavesOneCompleteSetToTheNextRun) {
  const std::optional<WindowsSide> side = windowsSide();
  if (!side) {
    GTEST_SKIP() << kNoWindowsSide;
  }
  // Runs of two projects take turns into one folder, each killed at a
  // random moment: every other one anywhere in its run, the rest at a random
  // moment once its commit has begun (its journal is seen). Killed, every
  // output is a whole file of one set or the other; then a run that fails
  // leaves exactly one complete set and nothing else: the old set while the
  // journal stood, the new one once it was marked done.
  constexpr int kKills = 60;
  TempDir root;
  const TwoSets sets = makeTwoSets(*side, root);
  const std::map<std::string, std::string>* const set[] = {&sets.a, &sets.b};
  const std::string projects[] = {root.at("projA"), root.at("projB")};
  root.makeDir("out");
  const std::string out = root.at("out");
  const std::string journal = out + "/dravenik.commit";
  const std::string done = out + "/dravenik.done";
  auto committing = [&] { return test::exists(journal) || test::exists(done); };
  auto micros = [](auto from) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 from)
        .count();
  };

  // How long a whole run takes here, and its commit with the end of the
  // process, so that the moments cover all of them.
  int current = 0;
  std::vector<long> runs;
  std::vector<long> commits;
  for (int i = 0; i < 5; ++i) {
    current = 1 - current;
    const auto start = std::chrono::steady_clock::now();
    test::RunningProgram running =
        test::startProgram(side->runner, {side->tool, projects[current], out});
    while (!committing() && !hasEnded(running)) {
    }
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_EQ(test::finishProgram(running).status, 0);
    commits.push_back(micros(begun));
    runs.push_back(micros(start));
    ASSERT_EQ(folderOf(out), *set[current]);
  }
  std::sort(runs.begin(), runs.end());
  std::sort(commits.begin(), commits.end());
  const long runMicroseconds = runs[runs.size() / 2];
  const long commitMicroseconds = commits[commits.size() / 2];

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> anywhere(0, runMicroseconds * 6 / 5);
  std::uniform_int_distribution<long> inCommit(0, commitMicroseconds);
  int leftJournal = 0;
  int leftDone = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    const int next = 1 - current;
    const bool commitOnly = kill % 2 == 1;
    const std::string where = "kill " + std::to_string(kill) +
                              (commitOnly ? " in the commit" : "") + ", seed " +
                              std::to_string(seed);
    test::RunningProgram running =
        test::startProgram(side->runner, {side->tool, projects[next], out});
    while (commitOnly && !committing() && !hasEnded(running)) {
    }
    std::this_thread::sleep_for(
        std::chrono::microseconds(commitOnly ? inCommit(random) : anywhere(random)));
    killRun(running);

    const auto now = outputsIn(out);
    for (const std::string& name : kOutputs) {
      EXPECT_TRUE(now.at(name) == sets.a.at(name) || now.at(name) == sets.b.at(name))
          << where << ": " << name << " is not a whole file of either set";
    }
    int expected = current;
    if (test::exists(done)) {
      expected = next;
      ++leftDone;
    } else if (test::exists(journal)) {
      ++leftJournal;
    } else if (now == sets.a || now == sets.b) {
      expected = now == sets.b ? 1 : 0;
    } else {
      ADD_FAILURE() << where << ": no journal, and the outputs mix the sets\n"
                    << test::listing(out);
    }
    const RunResult failing = runWindows(*side, {root.at("proj"), out});
    ASSERT_EQ(failing.status, 1) << where << ": " << failing.out;
    ASSERT_EQ(failing.out, tooManyPrograms()) << where;
    ASSERT_EQ(folderOf(out), *set[expected]) << where << "\n" << test::listing(out);
    current = expected;
  }
  std::cout << kKills << " kills (run of " << runMicroseconds << " us, commit and end of "
            << commitMicroseconds << " us, seed " << seed << "): " << leftJournal
            << " left the journal, " << leftDone << " left it done\n";
  // The moments reach into the commit.
  EXPECT_GT(leftJournal + leftDone, 0);
  const RunResult complete = runWindows(*side, {projects[1 - current], out});
  EXPECT_EQ(complete.status, 0) << complete.out;
  EXPECT_EQ(folderOf(out), *set[1 - current]) << test::listing(out);
}

/// The process id of the Wine server of prefix (named in its environment),
/// or -1 when none runs.
int wineServerOf(const std::string& prefix) {
  const std::string wanted = "WINEPREFIX=" + prefix;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    if (command.rfind("wineserver", 0) != 0) { // wineserver64 too
      continue;
    }
    std::ifstream environ(entry.path() / "environ");
    for (std::string variable; std::getline(environ, variable, '\0');) {
      if (variable == wanted) {
        return std::stoi(name);
      }
    }
  }
  return -1;
}

TEST(WindowsBuildTest, EightRunsStartedTogetherAllSucceedOneAfterAnother) {
  const std::optional<WindowsSide> side = windowsSide();
  if (!side) {
    GTEST_SKIP() << kNoWindowsSide;
  }
  // Eight projects whose files differ in every output.
  constexpr int kRuns = 8;
  TempDir root;
  std::vector<std::string> projects;
  std::vector<std::map<std::string, std::string>> sets;
  for (int run = 0; run < kRuns; ++run) {
    const std::string project = "proj" + std::to_string(run);
    makeProject(root, project, 2 + run, project);
    root.write(project + "/z.asm", std::string(std::size_t{8} << 20, 'z')); // copied last
    projects.push_back(root.at(project));
    root.makeDir("set" + std::to_string(run));
    const std::string own = root.at("set" + std::to_string(run));
    ASSERT_EQ(runWindows(*side, {projects.back(), own}).status, 0);
    sets.push_back(folderOf(own));
  }
  root.makeDir("out");
  const std::string out = root.at("out");
  const std::string waited = kHeader + waitingFor(out) + "ok\nParsing source code... ok\n\n";
  struct Round {
    const char* what;
    bool twoServers; // every other run under the second Wine server
    bool slowed;     // that server slowed: every call it serves is traced
  };
  const Round rounds[] = {{"one Wine server", false, false},
                          {"two Wine servers", true, false},
                          {"two Wine servers, one slowed", true, true}};
  int waits = 0;
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.what);
    std::optional<test::RunningProgram> tracer;
    if (round.slowed) {
      // The server runs already (set up before the tests), so it can be traced.
      const int server = wineServerOf(side->secondPrefix);
      ASSERT_GT(server, 0) << "no Wine server runs for " << side->secondPrefix;
      tracer = test::startProgram("/usr/bin/strace",
                                  {"-f", "-qq", "-o", "/dev/null", "-p", std::to_string(server)});
      std::this_thread::sleep_for(std::chrono::milliseconds(500)); // attached
    }
    std::vector<test::RunningProgram> runs;
    for (int run = 0; run < kRuns; ++run) {
      const bool second = round.twoServers && run % 2 == 1;
      runs.push_back(startWindows(*side, {projects[static_cast<std::size_t>(run)], out},
                                  second ? side->secondPrefix : std::string()));
    }
    for (test::RunningProgram& run : runs) {
      const RunResult result = withLinuxLineBreaks(test::finishProgram(run));
      EXPECT_EQ(result.status, 0) << result.out;
      EXPECT_TRUE(result.out == kSuccess || result.out == waited) << result.out;
      waits += result.out == waited ? 1 : 0;
    }
    if (tracer) {
      ASSERT_EQ(::kill(tracer->pid, SIGINT), 0); // detaches
      static_cast<void>(test::finishProgram(*tracer));
    }
    EXPECT_NE(std::find(sets.begin(), sets.end(), folderOf(out)), sets.end())
        << "no one run's complete set: " << test::listing(out);
    // And a run after the crowd finds nothing to put right.
    const RunResult next = withLinuxLineBreaks(runWindows(*side, {projects[0], out}));
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_EQ(folderOf(out), sets[0]) << test::listing(out);
  }
  EXPECT_GT(waits, 0) << "no run found the folder taken: the runs never overlapped";
}

TEST(WindowsBuildTest, TakesOverALeftLockFileAndTouchesNothingElseAtItsName) {
  const std::optional<WindowsSide> side = windowsSide();
  if (!side) {
    GTEST_SKIP() << kNoWindowsSide;
  }
  const std::string lockName(kWindowsLockFileName);
  struct Case {
    const char* what;
    std::function<void(const TempDir&, const std::string&)> place;
    bool taken; // a run's own: taken over and removed; else the run stops
  };
  const Case cases[] = {
      {"a killed run's lock file",
       [](const TempDir& root, const std::string& at) { root.write(at, ""); }, true},
      {"a file with bytes in it",
       [](const TempDir& root, const std::string& at) { root.write(at, "the user's notes"); },
       false},
      {"a read-only file",
       [](const TempDir& root, const std::string& at) {
         root.write(at, "");
         ASSERT_EQ(::chmod(root.at(at).c_str(), 0444), 0);
       },
       false},
      {"a folder", [](const TempDir& root, const std::string& at) { root.makeDir(at); }, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    makeProjectAndStaleOutputs(root);
    c.place(root, "out/" + lockName);
    const auto before = folderOf(root.at("out"));
    const RunResult result = runWindows(*side, {root.at("proj"), root.at("out")});
    if (c.taken) {
      EXPECT_EQ(result.status, 0) << result.out;
      EXPECT_EQ(result.out, kSuccess);
      EXPECT_FALSE(test::exists(root.at("out/" + lockName)));
      EXPECT_EQ(folderOf(root.at("out")).size(), kOutputs.size()) << test::listing(root.at("out"));
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, kHeader + "Including project files... \nFatal Error: Cannot create " +
                                root.at("out") + "\\" + lockName +
                                ": the name is reserved for the tool's own files.\n\n");
      EXPECT_EQ(folderOf(root.at("out")), before);
    }
  }
}

TEST(WindowsBuildTest, NoOutputNameIsEverMissingDuringACommit) {
  const std::optional<WindowsSide> side = windowsSide();
  if (!side) {
    GTEST_SKIP() << kNoWindowsSide;
  }
  // A program beside the runs keeps looking at the four names, as an
  // assembler or an editor opening them would; every run replaces all four.
  constexpr int kRuns = 40;
  TempDir root;
  makeProject(root, "projA", 2, "A");
  makeProject(root, "projB", 3, "B");
  root.makeDir("out");
  const std::string out = root.at("out");
  ASSERT_EQ(runWindows(*side, {root.at("projA"), out}).status, 0);
  std::atomic<bool> running{true};
  std::atomic<long> looks{0};
  std::atomic<long> missing{0};
  std::thread poller([&] {
    while (running.load()) {
      for (const std::string& name : kOutputs) {
        struct stat info {};
        if (::stat((out + "/" + name).c_str(), &info) != 0) {
          missing.fetch_add(1);
        }
        looks.fetch_add(1);
      }
    }
  });
  for (int run = 0; run < kRuns; ++run) {
    const RunResult result = runWindows(*side, {root.at(run % 2 == 0 ? "projB" : "projA"), out});
    EXPECT_EQ(result.status, 0) << result.out;
  }
  running.store(false);
  poller.join();
  EXPECT_EQ(missing.load(), 0) << "of " << looks.load() << " looks";
  EXPECT_GT(looks.load(), kRuns * static_cast<long>(kOutputs.size()));
  EXPECT_EQ(folderOf(out).size(), kOutputs.size()) << test::listing(out);
}

TEST(WindowsBuildTest, CtrlCFailsLoudlyAndLeavesOneCompleteSet) {
  const std::optional<WindowsSide> side = windowsSide();
  if (!side) {
    GTEST_SKIP() << kNoWindowsSide;
  }
  struct Case {
    const char* when;
    const char* project;
    /// The run is frozen as soon as this entry of the output folder shows,
    /// and asked to stop there; none: while it copies a long program.
    const char* appears;
    /// What it may have said by the time the request is noted: nothing more
    /// is said once it is.
    std::vector<std::string> out;
    bool newSetStands;
  };
  const Case cases[] = {
      {"once the folder is taken",
       "projC",
       "prginc.asm.dravenik-new",
       {kPhase1, kBothPhases},
       false},
      {"while a program is copied", "projC", nullptr, {kBothPhases}, false},
      {"inside the commit, which finishes", "projB", "dravenik.commit", {kBothPhases}, true},
  };
  // Wine notes a Ctrl-C on a thread it starts for it, which a commit may
  // outrun; such a run ends as if never asked, and the request is made again
  // to another run, until one notes it in time.
  constexpr int kAttempts = 30;
  TempDir root;
  const TwoSets sets = makeTwoSets(*side, root);
  makeProject(root, "projC", 3, "C");
  root.write("projC/z.asm", ""); // a long program, copied last
  ASSERT_EQ(::truncate(root.at("projC/z.asm").c_str(), kLongRunBytes), 0);
  int folders = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    bool noted = false;
    for (int attempt = 0; attempt < kAttempts && !noted; ++attempt) {
      const std::string folder = "out" + std::to_string(folders++);
      root.makeDir(folder);
      const std::string out = root.at(folder);
      ASSERT_EQ(runWindows(*side, {root.at("projA"), out}).status, 0);
      test::RunningProgram run;
      if (c.appears != nullptr) {
        const std::string appears = out + "/" + c.appears;
        std::optional<test::RunningProgram> caught =
            catchRun(*side, {root.at(c.project), out}, [&] { return test::exists(appears); });
        if (!caught) {
          continue; // it got past before it was seen there
        }
        run = *caught;
        ASSERT_EQ(::kill(run.pid, SIGINT), 0);
        ASSERT_EQ(::kill(run.pid, SIGCONT), 0);
      } else {
        run = test::startProgram(side->runner, {side->tool, root.at(c.project), out});
        const std::string copying = out + "/prgscr.dat.dravenik-new";
        const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
        std::error_code noFileYet;
        while ((fs::file_size(copying, noFileYet) <= kIoBlockSize || noFileYet) &&
               std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(kPoll);
        }
        ASSERT_EQ(::kill(run.pid, SIGINT), 0);
      }
      const RunResult result = withLinuxLineBreaks(test::finishProgram(run));
      EXPECT_EQ(folderOf(out), c.newSetStands ? sets.b : sets.a) << test::listing(out);
      noted = result.status == kStopStatus;
      if (!noted) {
        EXPECT_TRUE(c.newSetStands) << "a run stopped before its commit ended " << result.status;
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, kSuccess);
        continue;
      }
      EXPECT_TRUE(std::find(c.out.begin(), c.out.end(), result.out) != c.out.end()) << result.out;
    }
    EXPECT_TRUE(noted) << "no run noted the request in time";
  }
}

TEST(WindowsBuildTest, AReaderThatLetsItsFileBeDeletedBlocksNoRun) {
  const std::optional<WindowsSide> side = windowsSide();
  if (!side) {
    GTEST_SKIP() << kNoWindowsSide;
  }
  // A viewer holds one output open, letting it be renamed and deleted, over
  // three runs: the old file it holds goes when it lets go, and keeps no
  // name that a later run needs meanwhile.
  constexpr int kRuns = 3;
  for (const std::string& held : kOutputs) {
    SCOPED_TRACE(held);
    TempDir root;
    makeProjectAndStaleOutputs(root);
    const RunResult result = runWindowsHolding(*side, root.at("out/" + held), "sharing",
                                               {root.at("proj"), root.at("out")}, kRuns);
    EXPECT_EQ(result.status, 0);
    std::string expected;
    for (int run = 0; run < kRuns; ++run) {
      expected += kSuccess;
    }
    EXPECT_EQ(result.out, expected);
    const auto after = folderOf(root.at("out"));
    EXPECT_EQ(after.size(), kOutputs.size()) << test::listing(root.at("out"));
    for (const auto& [name, content] : after) {
      EXPECT_FALSE(content.starts_with("stale")) << name;
    }
  }
}

TEST(WindowsBuildTest, AMappedViewThatRefusesDeletionCostsNoOutput) {
  const std::optional<WindowsSide> side = windowsSide();
  if (!side) {
    GTEST_SKIP() << kNoWindowsSide;
  }
  // A viewer that shares deletion but maps one output: the system may
  // refuse to delete that file. The run then stops with the old set, every
  // old file at its own name and none at a name that a later run removes;
  // once the viewer lets go, the next run puts its own set in place.
  for (const std::string& held : kOutputs) {
    SCOPED_TRACE(held);
    TempDir root;
    makeProjectAndStaleOutputs(root);
    const auto before = folderOf(root.at("out"));
    const RunResult result = runWindowsHolding(*side, root.at("out/" + held), "mapping",
                                               {root.at("proj"), root.at("out")});
    if (result.status == 0) {
      EXPECT_EQ(result.out, kSuccess); // the system let the mapped file go
    } else {
      EXPECT_EQ(result.status, 1) << result.out;
      EXPECT_TRUE(result.out.starts_with(kBothPhases + "\nFatal Error: Cannot create "))
          << result.out;
      EXPECT_EQ(folderOf(root.at("out")), before) << test::listing(root.at("out"));
    }
    const RunResult next = runWindows(*side, {root.at("proj"), root.at("out")});
    EXPECT_EQ(next.status, 0) << next.out;
    const auto after = folderOf(root.at("out"));
    EXPECT_EQ(after.size(), kOutputs.size()) << test::listing(root.at("out"));
    for (const auto& [name, content] : after) {
      EXPECT_FALSE(content.starts_with("stale")) << name;
    }
  }
}

TEST(WindowsBuildTest, AFolderSharedWithTheLinuxBuildIsPutRightByEither) {
  const std::optional<WindowsSide> side = windowsSide();
  if (!side) {
    GTEST_SKIP() << kNoWindowsSide;
  }
  if (::access(test::kStrace.c_str(), X_OK) != 0) {
    GTEST_FAIL()
        << "needs strace (Debian package strace) to pause the Linux build inside its commit";
  }
  // One build's run is killed inside its commit, in a folder that both use
  // (a network share, say); the other build's runs then put it right: a run
  // that fails leaves one complete set, a complete run its own.
  struct Case {
    const char* what;
    bool windowsKilled;
    /// How the Linux run is held there: strace's delay of a rename (the
    /// Windows run is frozen where the test sees it).
    const char* pause;
    /// There: once the journal is done; else when the source text is new
    /// but the include file still old.
    bool newSetStands;
  };
  const Case cases[] = {
      {"Windows killed after its first replace", true, nullptr, false},
      {"Windows killed once its journal is done", true, nullptr, true},
      {"Linux killed after its first rename", false, "inject=renameat:delay_enter=2000000:when=2",
       false},
      {"Linux killed once its journal is done", false, "inject=renameat2:delay_exit=2000000:when=1",
       true},
  };
  // How many Windows runs may get past the place before one is caught there.
  constexpr int kCatchAttempts = 50;
  TempDir root;
  const TwoSets sets = makeTwoSets(*side, root);
  // Both builds write these sets byte for byte alike.
  for (const auto& [project, set] : {std::pair{"projA", &sets.a}, std::pair{"projB", &sets.b}}) {
    const std::string folder = root.at(std::string("linux-") + project);
    root.makeDir(std::string("linux-") + project);
    ASSERT_EQ(test::runTool({root.at(project), folder}).status, 0);
    ASSERT_EQ(folderOf(folder), *set) << project;
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string folder = "out" + std::to_string(i);
    root.makeDir(folder);
    const std::string out = root.at(folder);
    auto there = [&] {
      return c.newSetStands ? test::exists(out + "/dravenik.done")
                            : contentOf(out + "/prgscr.dat") == sets.b.at("prgscr.dat") &&
                                  contentOf(out + "/prginc.asm") == sets.a.at("prginc.asm");
    };
    if (c.windowsKilled) {
      std::optional<test::RunningProgram> caught;
      for (int attempt = 0; attempt < kCatchAttempts && !caught; ++attempt) {
        ASSERT_EQ(runWindows(*side, {root.at("projA"), out}).status, 0);
        caught = catchRun(*side, {root.at("projB"), out}, there);
      }
      ASSERT_TRUE(caught) << "the Windows run never got caught there";
      killRun(*caught);
    } else {
      ASSERT_EQ(runWindows(*side, {root.at("projA"), out}).status, 0);
      test::RunningProgram paused = test::startProgram(
          test::kStrace, test::underStrace({"-e", c.pause}, {root.at("projB"), out}));
      bool caught = false;
      const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
      while (!caught && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPoll);
        caught = there();
      }
      const int tool = test::tracedChild(paused.pid);
      ASSERT_TRUE(caught && tool > 0) << "the Linux run never got there";
      ASSERT_EQ(::kill(tool, SIGKILL), 0);
      test::finishProgram(paused);
    }
    // A killed Windows run leaves its lock file, empty. The Linux build
    // takes no such file and leaves it; the next Windows run takes it over.
    auto outputsOf = [&] {
      auto entries = folderOf(out);
      const auto lock = entries.find(std::string(kWindowsLockFileName));
      if (c.windowsKilled && lock != entries.end() && lock->second.empty()) {
        entries.erase(lock);
      }
      return entries;
    };
    EXPECT_NE(outputsOf(), c.newSetStands ? sets.b : sets.a) << "the kill left a whole set";

    const RunResult failing = c.windowsKilled ? test::runTool({root.at("proj"), out})
                                              : runWindows(*side, {root.at("proj"), out});
    EXPECT_EQ(failing.status, 1);
    EXPECT_EQ(outputsOf(), c.newSetStands ? sets.b : sets.a) << test::listing(out);

    const RunResult complete = c.windowsKilled ? test::runTool({root.at("projB"), out})
                                               : runWindows(*side, {root.at("projB"), out});
    EXPECT_EQ(complete.status, 0) << complete.out;
    EXPECT_EQ(outputsOf(), sets.b) << test::listing(out);
    if (c.windowsKilled) {
      const RunResult windows = runWindows(*side, {root.at("projA"), out});
      EXPECT_EQ(windows.status, 0) << windows.out;
      EXPECT_EQ(folderOf(out), sets.a) << test::listing(out);
    }
  }
}

TEST(WindowsBuildTest, KeepsTheReadOnlyAttributeOfAReplacedFile) {
  const std::optional<WindowsSide> side = windowsSide();
  if (!side) {
    GTEST_SKIP() << kNoWindowsSide;
  }
  TempDir root;
  makeProjectAndStaleOutputs(root);
  // Wine shows a file without write permission as read-only.
  for (const char* name : {"prginc.asm", "prgscr.dat"}) {
    ASSERT_EQ(::chmod(root.at(std::string("out/") + name).c_str(), 0444), 0);
  }
  const RunResult result = runWindows(*side, {root.at("proj"), root.at("out")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kSuccess);
  for (const std::string& name : kOutputs) {
    struct stat info {};
    ASSERT_EQ(::stat(root.at("out/" + name).c_str(), &info), 0);
    const bool readOnly = name == "prginc.asm" || name == "prgscr.dat";
    EXPECT_EQ((info.st_mode & 0222) == 0, readOnly) << name;
    EXPECT_FALSE(test::readFile(root.at("out/" + name)).starts_with("stale")) << name;
  }
}

} // namespace
} // namespace dravenik
