/*
 * Starts a program as a child process with posix_spawn, then collects what it writes and how it
 * ends. Standard input comes from /dev/null, and standard output and error go to close-on-exec
 * pipes. startProgram hands back a RunningProgram; readOutputUntil may read its output while it
 * runs; finishProgram must come last, reading the rest of both pipes, closing them, reaping the
 * child and clearing the RunningProgram. The other helpers locate the tool, copy it where any user
 * can run it, build strace command lines, find strace's child, and measure a baseline memory peak.
 */
#include "support/run_tool.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn, so the child sees the test process's environment unchanged.
extern char** environ;

namespace dravenik::test {

namespace {

/// The name of the tool beside a script that runs it under an emulator.
constexpr const char* kToolBesideScript = "dravenik";

/// Drains both pipes together, so that neither can fill up and stall the child.
void drain(int outFd, int errFd, std::string& out, std::string& err) {
  // The binding over std::tie yields references, so setting open and appending to text below
  // update outOpen/errOpen and out/err themselves; the loop ends once both pipes have reached end
  // of file or a read error other than EINTR.
  char buffer[4096];
  bool outOpen = true;
  bool errOpen = true;
  while (outOpen || errOpen) {
    fd_set fds;
    FD_ZERO(&fds);
    if (outOpen) {
      FD_SET(outFd, &fds);
    }
    if (errOpen) {
      FD_SET(errFd, &fds);
    }
    // No timeout: select blocks until a pipe has data or its end of file, which also counts as
    // readable.
    if (::select(std::max(outFd, errFd) + 1, &fds, nullptr, nullptr, nullptr) < 0) {
      if (errno == EINTR) {
        continue;
      }
      ADD_FAILURE() << "select failed";
      return;
    }
    for (auto [fd, open, text] : {std::tie(outFd, outOpen, out), std::tie(errFd, errOpen, err)}) {
      if (open && FD_ISSET(fd, &fds)) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
          text.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          open = false;
        }
      }
    }
  }
}

} // namespace

RunningProgram startProgram(const std::string& program, const std::vector<std::string>& arguments) {
  RunningProgram running;
  int outPipe[2];
  int errPipe[2];
  // With O_CLOEXEC the child keeps none of these descriptors beyond fds 1 and 2, since dup2 clears
  // the flag on the copies it makes.
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return running;
  }
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return running;
  }
  // A test's stop request reaches the program, as from a terminal, even
  // where the tests' own caller ignores it (a shell's background job
  // ignores interrupts, and the tool keeps an ignored request ignored).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&defaults, signal);
  }
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input reads from /dev/null, so a program that reads it sees end of file at once.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // On failure pid stays -1, so finishProgram returns a RunResult whose status is -1.
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program;
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return running;
  }
  running.pid = pid;
  running.outFd = outPipe[0];
  running.errFd = errPipe[0];
  return running;
}

bool readOutputUntil(RunningProgram& running, const std::string& text,
                     std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  while (running.out.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd out{running.outFd, POLLIN, 0};
    // Once the deadline has passed the wait is skipped (ready 0), which counts as running out of
    // time.
    const int ready = left.count() > 0 ? ::poll(&out, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      return false;
    }
    const ssize_t got = ::read(running.outFd, buffer, sizeof buffer);
    // End of file (the child closed its output) also gives false; whatever was read stays in
    // running.out.
    if (got <= 0) {
      return false;
    }
    running.out.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

RunResult finishProgram(RunningProgram& running) {
  RunResult result;
  if (running.pid < 0) {
    return result;
  }
  // Output that readOutputUntil already read comes first, and drain() appends the rest after it.
  result.out = running.out;
  drain(running.outFd, running.errFd, result.out, result.err);
  ::close(running.outFd);
  ::close(running.errFd);

  int status = 0;
  rusage usage{};
  // Retried only when a signal interrupts the wait; the usage it fills is this child's own.
  while (::wait4(running.pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  // pid is -1 again, so a second finishProgram call returns at once.
  running = RunningProgram{};
  // A child killed by a signal reports 128 plus its number, as shells do: SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.maxResidentKiB = usage.ru_maxrss;
  return result;
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments) {
  RunningProgram running = startProgram(program, arguments);
  return finishProgram(running);
}

std::string toolPath() {
  // A set but empty variable falls back to the built executable.
  if (const char* tool = std::getenv("DRAVENIK_TEST_TOOL"); tool != nullptr && *tool != '\0') {
    return tool;
  }
  return DRAVENIK_EXECUTABLE;
}

RunResult runTool(const std::vector<std::string>& arguments) {
  return runProgram(toolPath(), arguments);
}

std::string toolReachableByAnyone() {
  namespace fs = std::filesystem;
  // Static, so the folder and the copy are made once per test program; the lambda runs only on the
  // first call.
  static const TempDir folder;
  static const std::string copy = [] {
    const fs::path tool = toolPath();
    std::vector<fs::path> files = {tool};
    if (toolRunsUnderEmulator()) {
      // The script runs the tool beside it (see tests/CMakeLists.txt).
      files.push_back(tool.parent_path() / kToolBesideScript);
    }
    std::error_code error;
    // Mode 0755 on the folder lets every user reach it; error is shared, so after the first
    // failure the later steps are skipped.
    fs::permissions(folder.path(),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    error);
    for (const fs::path& file : files) {
      const fs::path to = fs::path(folder.path()) / file.filename();
      if (!error) {
        fs::copy_file(file, to, fs::copy_options::overwrite_existing, error);
      }
      if (!error) {
        fs::permissions(to,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        error);
      }
    }
    EXPECT_FALSE(error) << "cannot copy " << tool << " to " << folder.path() << ": "
                        << error.message();
    return (fs::path(folder.path()) / tool.filename()).string();
  }();
  return copy;
}

bool toolRunsUnderEmulator() {
  return DRAVENIK_TOOL_EMULATED != 0 || std::getenv("DRAVENIK_TEST_TOOL") != nullptr;
}

std::vector<std::string> underStrace(const std::vector<std::string>& options,
                                     const std::vector<std::string>& arguments) {
  // LeakSanitizer cannot work under a tracer; the other tests keep it.
  std::vector<std::string> command = {"-f", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0"};
  command.insert(command.end(), options.begin(), options.end());
  command.push_back(toolPath());
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

int tracedChild(int stracePid) {
  // The kernel lists the thread's children here, separated by spaces; the first is read, and -1
  // comes back while the file is missing or still empty.
  const std::string children =
      "/proc/" + std::to_string(stracePid) + "/task/" + std::to_string(stracePid) + "/children";
  std::ifstream list(children);
  int child = -1;
  return list >> child ? child : -1;
}

long baselineResidentKiB() {
  const TempDir root;
  root.makeDir("proj");
  root.makeDir("out");
  root.write("proj/a.asm", "nop\n");
  // The project is one short program, so the peak measured is the cost every run pays whatever its
  // input.
  const RunResult result = runTool({root.at("proj"), root.at("out")});
  EXPECT_EQ(result.status, 0) << "the baseline run failed: " << result.out;
  return result.maxResidentKiB;
}

} // namespace dravenik::test
