#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace dravenik::test {

/// What one run of a program left behind.
struct RunResult {
  std::string out;
  std::string err;
  int status = -1;
  /// Peak resident memory of the run, in KiB.
  long maxResidentKiB = 0;
};

/// A program started and not yet waited for.
struct RunningProgram {
  int pid = -1;
  int outFd = -1;
  int errFd = -1;
  /// What readOutputUntil() has read of its standard output so far.
  std::string out;
};

/// Starts program with arguments (no shell), standard input closed, and
/// the stop signals (interrupt, terminate, hang-up) at their default
/// action, whatever the tests' own caller ignores.
RunningProgram startProgram(const std::string& program, const std::vector<std::string>& arguments);
/// Reads the standard output of a started program until it holds text, for
/// at most limit; false when it does not by then (or the program ended).
bool readOutputUntil(RunningProgram& running, const std::string& text,
                     std::chrono::milliseconds limit);
/// Collects the output of a started program and waits for its end.
RunResult finishProgram(RunningProgram& running);

/// Runs program with arguments (no shell), standard input closed, and
/// collects its output, exit status and peak memory.
RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments);

/// The built dravenik, or what DRAVENIK_TEST_TOOL names instead: a script
/// that runs it under an emulator, as the CLI tests on other processor
/// models do (the tool itself reads no environment).
std::string toolPath();

/// Runs the built dravenik.
RunResult runTool(const std::vector<std::string>& arguments);

/// What runs the tool as toolPath() does, copied where every user can reach
/// it (a folder of its own in the system's temporary folder, made once per
/// test program): the tool, or the script that runs it under an emulator
/// together with the tool beside it. For runs as another user, whom the
/// folder of the build tree may shut out.
std::string toolReachableByAnyone();

/// True when toolPath() runs the tool under an emulator (a cross build's
/// tests, the CLI tests on another processor model): a limit on a process's
/// address space then binds the emulator, which reserves far more than the
/// tool needs.
bool toolRunsUnderEmulator();

/// strace, with which tests fail or pause one system call of a run.
inline const std::string kStrace = "/usr/bin/strace";
/// The arguments for kStrace that run the built dravenik with arguments,
/// strace's own options (an inject, say) first; strace's log goes nowhere.
std::vector<std::string> underStrace(const std::vector<std::string>& options,
                                     const std::vector<std::string>& arguments);
/// The process that kStrace started for the tool, once it has one (-1 if not).
int tracedChild(int stracePid);

/// Peak resident memory, in KiB, of a run of the tool on a project of one
/// short program, made as runTool makes it: what every run costs whatever
/// its input, the emulator's own memory included where one runs the tool.
long baselineResidentKiB();

/// How much more than baselineResidentKiB() any run may take: its one read
/// block and a few small buffers, with room to spare, and far less than a
/// copy of a large input or of a huge folder's names.
inline constexpr long kMaxExtraResidentKiB = 12 * 1024;

} // namespace dravenik::test
