// Bad input and bad luck: every failure stops the run with its message and
// status 1, and leaves alone every file it did not come to.

#include "support/host_calls.h"
#include "support/workspace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace dravenik {
namespace {

using test::kHeader;
using test::Workspace;

const std::vector<std::string> kOutputs = {"prginc.asm", "prglst.dat", "prgsrc.asm", "prgscr.dat"};
const std::string kPhase1 = "Including project files... ";
const std::string kPhase2 = "Including project files... ok\nParsing source code... ";
const std::vector<std::string> kStaleOutputs = {"out/prginc.asm", "out/prglst.dat",
                                                "out/prgsrc.asm", "out/prgscr.dat"};
constexpr uid_t kNobody = 65534;

/// What stands at each of paths (relative to root): a regular file's bytes
/// and modification time, a link's target, or the kind of anything else.
std::map<std::string, std::string> snapshot(const test::TempDir& root,
                                            const std::vector<std::string>& paths) {
  std::map<std::string, std::string> entries;
  for (const std::string& path : paths) {
    struct stat info {};
    if (::lstat(root.at(path).c_str(), &info) != 0) {
      entries[path] = "<missing>";
    } else if (S_ISREG(info.st_mode)) {
      entries[path] = test::readFile(root.at(path)) + " @" + std::to_string(info.st_mtim.tv_sec) +
                      "." + std::to_string(info.st_mtim.tv_nsec);
    } else if (S_ISLNK(info.st_mode)) {
      entries[path] = "<link to " + std::filesystem::read_symlink(root.at(path)).string() + ">";
    } else {
      entries[path] = "<mode " + std::to_string(info.st_mode & S_IFMT) + ">";
    }
  }
  return entries;
}

/// The modification and change times of each of folders (relative to
/// root): a file made and removed again changes both, though the folder's
/// listing ends as it began, and a make rule or a watcher on the folder sees it.
std::map<std::string, std::string> folderTimes(const test::TempDir& root,
                                               const std::vector<std::string>& folders) {
  std::map<std::string, std::string> times;
  for (const std::string& folder : folders) {
    struct stat info {};
    if (::lstat(root.at(folder).c_str(), &info) != 0) {
      times[folder] = "<missing>";
      continue;
    }
    times[folder] = "modified " + std::to_string(info.st_mtim.tv_sec) + "." +
                    std::to_string(info.st_mtim.tv_nsec) + ", changed " +
                    std::to_string(info.st_ctim.tv_sec) + "." +
                    std::to_string(info.st_ctim.tv_nsec);
  }
  return times;
}

/// Returns once the file system's clock has moved past every time of
/// folders (relative to root), so that a change made from then on gives a
/// folder new times however coarse that clock is.
void letTheClockPass(const test::TempDir& root, const std::vector<std::string>& folders) {
  struct timespec latest {};
  for (const std::string& folder : folders) {
    struct stat info {};
    if (::lstat(root.at(folder).c_str(), &info) == 0 &&
        std::tie(info.st_ctim.tv_sec, info.st_ctim.tv_nsec) >
            std::tie(latest.tv_sec, latest.tv_nsec)) {
      latest = info.st_ctim;
    }
  }
  // A file of its own beside root, on the same file system, shows the clock.
  const test::TempDir clock;
  for (int tick = 0; tick < 10'000; ++tick) { // a guard: coarse clocks tick in milliseconds
    clock.write("tick", "");
    struct stat info {};
    ASSERT_EQ(::stat(clock.at("tick").c_str(), &info), 0);
    if (std::tie(info.st_ctim.tv_sec, info.st_ctim.tv_nsec) >
        std::tie(latest.tv_sec, latest.tv_nsec)) {
      return;
    }
    ::usleep(1'000);
  }
  FAIL() << "the file system's clock did not move";
}

bool haveStrace() {
  return ::access(test::kStrace.c_str(), X_OK) == 0;
}

/// How a case runs the tool.
enum class Runner {
  Plain,
  Unprivileged,   ///< as a user whom file permissions bind, even when the tests run as root
  SmallFileLimit, ///< with a file-size limit of kSmallFileLimit bytes
  FewDescriptors, ///< with no more than kFewDescriptors open files
  /// With one descriptor fewer: the output folder's and the standard three
  /// (input closed) leave none for the listing, which comes before any file is made.
  FewerDescriptors,
  ListingFails, ///< under strace, which fails the listing of a folder
};
constexpr int kFewDescriptors = 5;
constexpr int kSmallFileLimit = 64;

/// Runs the tool with arguments the way runner says; nullopt when that is
/// not possible here.
std::optional<test::RunResult> runAs(Runner runner, const Workspace& ws,
                                     const std::vector<std::string>& arguments) {
  if (runner == Runner::Plain) {
    return ws.runWith(arguments);
  }
  std::vector<std::string> command;
  std::string program;
  if (runner == Runner::SmallFileLimit) {
    program = "/usr/bin/prlimit";
    command = {"--fsize=" + std::to_string(kSmallFileLimit), "--"};
  } else if (runner == Runner::FewDescriptors || runner == Runner::FewerDescriptors) {
    // Whatever the test's own caller left open is closed first, so that the
    // tool has only the standard three.
    program = "/bin/bash";
    command = {"-c",
               "for fd in /proc/$$/fd/*; do n=${fd##*/}; [ \"$n\" -gt 2 ] && eval \"exec $n>&-\"; "
               "done; exec /usr/bin/prlimit --nofile=" +
                   std::to_string(runner == Runner::FewDescriptors ? kFewDescriptors
                                                                   : kFewDescriptors - 1) +
                   " -- \"$@\"",
               "bash"};
  } else if (runner == Runner::ListingFails) {
    if (::access(test::kStrace.c_str(), X_OK) != 0) {
      return std::nullopt;
    }
    return test::runProgram(test::kStrace,
                            test::underStrace({"-e", "inject=getdents64:error=EIO"}, arguments));
  } else if (::geteuid() == 0) {
    program = "/usr/bin/setpriv";
    ::chmod(ws.root.path().c_str(), 0755);
    const std::string nobody = std::to_string(kNobody);
    command = {"--reuid=" + nobody, "--regid=" + nobody, "--clear-groups", "--"};
  } else {
    return ws.runWith(arguments);
  }
  if (::access(program.c_str(), X_OK) != 0) {
    return std::nullopt;
  }
  // The build tree may lie in a folder that other users cannot enter.
  command.push_back(runner == Runner::Unprivileged ? test::toolReachableByAnyone()
                                                   : test::toolPath());
  command.insert(command.end(), arguments.begin(), arguments.end());
  return test::runProgram(program, command);
}

struct FaultCase {
  const char* what;
  /// Sets the fault up; the workspace holds proj/a.asm and a stale file for
  /// each output, written by an earlier run.
  void (*prepare)(const Workspace&);
  /// The console after the header; <out> and <proj> stand for the folders.
  std::string console;
  Runner runner = Runner::Plain;
  /// The arguments; <out> and <proj> stand for the folders.
  std::vector<std::string> arguments = {"<proj>", "<out>"};
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.what;
}

void replaceAll(std::string& text, const std::string& token, const std::string& value) {
  for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
    text.replace(at, token.size(), value);
    at += value.size();
  }
}

/// Runs case c and checks that it stops with its message, leaving every
/// file as it was; with foldersKept, the folders' own times too.
void expectStopAndNothingTouched(const FaultCase& c, bool foldersKept) {
  Workspace ws;
  ws.root.write("proj/a.asm", "nop\n");
  for (const std::string& name : kOutputs) {
    ws.root.write("out/" + name, "stale " + name);
  }
  c.prepare(ws);
  const std::vector<std::string> watched = {"proj/a.asm",     "out/prginc.asm", "out/prglst.dat",
                                            "out/prgsrc.asm", "out/prgscr.dat", "out"};
  const auto before = snapshot(ws.root, watched);
  const auto listingBefore = test::listing(ws.root.path());
  const auto timesBefore = folderTimes(ws.root, {"proj", "out"});
  if (foldersKept) {
    letTheClockPass(ws.root, {"proj", "out"});
  }

  std::vector<std::string> arguments = c.arguments;
  std::string expected = kHeader + c.console;
  for (std::string* text : {&expected, &arguments[0], &arguments.back()}) {
    replaceAll(*text, "<out>", ws.out());
    replaceAll(*text, "<proj>", ws.proj());
  }
  std::optional<test::RunResult> result = runAs(c.runner, ws, arguments);
  // A skip would not show its reason in the test summary: fail and say why.
  ASSERT_TRUE(result.has_value()) << "cannot run the tool as this case needs: /usr/bin/prlimit "
                                     "and /usr/bin/setpriv (Debian package util-linux) and "
                                     "/usr/bin/strace (package strace) are needed";
  EXPECT_EQ(result->status, 1);
  EXPECT_EQ(result->out, expected);
  EXPECT_EQ(result->err, "");
  EXPECT_EQ(snapshot(ws.root, watched), before);
  EXPECT_EQ(test::listing(ws.root.path()), listingBefore) << "no file made, none left behind";
  if (foldersKept) {
    EXPECT_EQ(folderTimes(ws.root, {"proj", "out"}), timesBefore)
        << "a file made and removed again in a folder";
  }
}

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, StopsWithItsMessageAndTouchesNothing) {
  expectStopAndNothingTouched(GetParam(), false);
}

/// A failure that the run finds before it has anything to write: it makes
/// nothing, not even a file that it removes again, so a make rule or a
/// watcher on either folder sees no change.
class FailureBeforeWritingTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FailureBeforeWritingTest, StopsWithItsMessageAndKeepsEvenTheFoldersTimes) {
  expectStopAndNothingTouched(GetParam(), true);
}

/// A program named name beside proj/a.asm.
template <const char* name> void addProgram(const Workspace& ws) {
  ws.root.write(std::string("proj/") + name, "nop\n");
}
constexpr char kLineFeedName[] = "x'\n incbin \"secret\"\n;.asm";
constexpr char kCarriageReturnName[] = "x\r.asm";
constexpr char kCyrillicName[] =
    "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.asm"; // пример, р = D1 80
constexpr char kLatinName[] = "\xc3\x80.asm";               // À, C3 80
constexpr char kEscapeName[] = "\x1b[2J\t.asm";             // would clear a terminal
constexpr char kEscapeFolder[] = "\x1b[2J";                 // likewise, after "proj"

/// A folder at out/name, where the run puts a file.
template <const char* name> void folderAt(const Workspace& ws) {
  ws.root.remove(std::string("out/") + name);
  ws.root.makeDir(std::string("out/") + name);
}
constexpr char kIncludeName[] = "prginc.asm";
constexpr char kNameListName[] = "prglst.dat";
constexpr char kOffsetTableName[] = "prgsrc.asm";
constexpr char kStagedSourceName[] = "prgscr.dat.dravenik-new";

void bindSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path) << path;
  path.copy(address.sun_path, path.size());
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd); // the socket file stays
}

/// A case's test name: the letters and digits of what it is.
std::string caseName(const ::testing::TestParamInfo<FaultCase>& info) {
  std::string name;
  for (const char* c = info.param.what; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c)) != 0) {
      name += *c;
    }
  }
  return name;
}

const std::string kProjPrefix = "\nFatal Error: Cannot read project file <proj>/";
const std::string kHoldsLineMark =
    ": the name holds the byte 0x80, which separates the names in prglst.dat.\n\n";

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(
        FaultCase{"project file not readable",
                  [](const Workspace& ws) {
                    ws.root.write("proj/b.asm", "secret\n");
                    ::chmod(ws.root.at("proj/b.asm").c_str(), 0);
                    ::chmod(ws.out().c_str(), 0777);
                  },
                  kPhase2 + kProjPrefix + "b.asm: Permission denied.\n\n", Runner::Unprivileged},
        FaultCase{"file-size limit under the include file",
                  [](const Workspace& ws) {
                    ws.root.write("proj/" + std::string(48, 'n') + ".asm",
                                  "nop\n"); // the name list stays below the limit
                  },
                  kPhase1 + "\nFatal Error: Cannot write <out>/prginc.asm: File too large.\n\n",
                  Runner::SmallFileLimit},
        FaultCase{"file-size limit under the source text",
                  [](const Workspace& ws) {
                    ws.root.write("proj/a.asm", std::string(kSmallFileLimit, 'x'));
                  },
                  kPhase2 + "\nFatal Error: Cannot write <out>/prgscr.dat: File too large.\n\n",
                  Runner::SmallFileLimit},
        FaultCase{"folder named like a program",
                  [](const Workspace& ws) { ws.root.makeDir("proj/b.asm"); },
                  kPhase2 + kProjPrefix + "b.asm: not a regular file.\n\n"},
        FaultCase{"FIFO named like a program",
                  [](const Workspace& ws) { ::mkfifo(ws.root.at("proj/b.asm").c_str(), 0644); },
                  kPhase2 + kProjPrefix + "b.asm: not a regular file.\n\n"},
        FaultCase{"socket named like a program",
                  [](const Workspace& ws) { bindSocket(ws.root.at("proj/b.asm")); },
                  kPhase2 + kProjPrefix + "b.asm: not a regular file.\n\n"},
        FaultCase{"link to a terminal named like a program",
                  [](const Workspace& ws) { ws.root.link("proj/b.asm", "/dev/tty"); },
                  kPhase2 + kProjPrefix + "b.asm: not a regular file.\n\n"},
        FaultCase{"link to a device named like a program",
                  [](const Workspace& ws) { ws.root.link("proj/b.asm", "/dev/zero"); },
                  kPhase2 + kProjPrefix + "b.asm: not a regular file.\n\n"},
        FaultCase{"dangling link named like a program",
                  [](const Workspace& ws) { ws.root.link("proj/b.asm", "nowhere"); },
                  kPhase2 + kProjPrefix + "b.asm: No such file or directory.\n\n"},
        FaultCase{"control bytes in a name, shown escaped",
                  [](const Workspace& ws) { ws.root.makeDir(std::string("proj/") + kEscapeName); },
                  kPhase2 + kProjPrefix + "\\x1b[2J\\t.asm: not a regular file.\n\n"},
        // Looking at the old include file takes a descriptor where the
        // system has ones that only name a file; elsewhere the second new
        // file is the first to find none.
        FaultCase{"too few descriptors to read an old file's access", [](const Workspace&) {},
                  kPhase1 + "\nFatal Error: Cannot create <out>/" +
                      (test::kLooksWithoutOpening ? "prginc.asm" : "prglst.dat") +
                      ": Too many open files.\n\n",
                  Runner::FewDescriptors},
        FaultCase{"a folder where an output goes",
                  [](const Workspace& ws) {
                    ws.root.remove("out/prgscr.dat");
                    ws.root.makeDir("out/prgscr.dat");
                  },
                  kPhase2 + "\nFatal Error: Cannot create <out>/prgscr.dat: Is a directory.\n\n"},
        FaultCase{"a folder where the include file goes", folderAt<kIncludeName>,
                  kPhase2 + "\nFatal Error: Cannot create <out>/prginc.asm: Is a directory.\n\n"},
        FaultCase{"a folder where the name list goes", folderAt<kNameListName>,
                  kPhase2 + "\nFatal Error: Cannot create <out>/prglst.dat: Is a directory.\n\n"},
        FaultCase{"a folder where the offset table goes", folderAt<kOffsetTableName>,
                  kPhase2 + "\nFatal Error: Cannot create <out>/prgsrc.asm: Is a directory.\n\n"},
        FaultCase{"a folder at a new file's name", folderAt<kStagedSourceName>,
                  kPhase2 + "\nFatal Error: Cannot create "
                            "<out>/prgscr.dat.dravenik-new: Is a directory.\n\n"}),
    caseName);

// Failures found before the run has anything to write: in the arguments,
// the opening of the output folder or the search of the project folder.
INSTANTIATE_TEST_SUITE_P(
    BeforeWriting, FailureBeforeWritingTest,
    ::testing::Values(
        FaultCase{"missing output folder", [](const Workspace& ws) { ws.root.remove("out"); },
                  kPhase1 + "\nFatal Error: Cannot create <out>/prginc.asm: No such file or "
                            "directory.\n\n"},
        FaultCase{"output folder is a file",
                  [](const Workspace& ws) {
                    ws.root.remove("out");
                    ws.root.write("out", "a file");
                  },
                  kPhase1 + "\nFatal Error: Cannot create <out>/prginc.asm: Not a directory.\n\n"},
        FaultCase{"output folder not writable",
                  [](const Workspace& ws) { ::chmod(ws.out().c_str(), 0555); },
                  kPhase1 + "\nFatal Error: Cannot create <out>/prginc.asm: Permission denied.\n\n",
                  Runner::Unprivileged},
        FaultCase{"line feed in a program's name", addProgram<kLineFeedName>,
                  kPhase1 + kProjPrefix +
                      "x'\\n incbin \"secret\"\\n;.asm: the name holds a line break.\n\n"},
        FaultCase{"carriage return in a program's name", addProgram<kCarriageReturnName>,
                  kPhase1 + kProjPrefix + "x\\r.asm: the name holds a line break.\n\n"},
        FaultCase{"byte 0x80 in a Cyrillic name", addProgram<kCyrillicName>,
                  kPhase1 + kProjPrefix + kCyrillicName + kHoldsLineMark},
        FaultCase{"byte 0x80 in a Latin name", addProgram<kLatinName>,
                  kPhase1 + kProjPrefix + kLatinName + kHoldsLineMark},
        FaultCase{"project folder not readable",
                  [](const Workspace& ws) {
                    ::chmod(ws.proj().c_str(), 0);
                    ::chmod(ws.out().c_str(), 0777);
                  },
                  kPhase1 + "\nFatal Error: Cannot read project folder <proj>: Permission "
                            "denied.\n\n",
                  Runner::Unprivileged},
        FaultCase{"project folder not readable, a control byte in its name shown escaped",
                  [](const Workspace& ws) {
                    ws.root.makeDir(std::string("proj") + kEscapeFolder);
                    ::chmod(ws.root.at(std::string("proj") + kEscapeFolder).c_str(), 0);
                    ::chmod(ws.out().c_str(), 0777);
                  },
                  kPhase1 + "\nFatal Error: Cannot read project folder <proj>\\x1b[2J: "
                            "Permission denied.\n\n",
                  Runner::Unprivileged,
                  std::vector<std::string>{std::string("<proj>") + kEscapeFolder, "<out>"}},
        FaultCase{"too few descriptors to list the project folder", [](const Workspace&) {},
                  kPhase1 + "\nFatal Error: Cannot read project folder <proj>: Too many open "
                            "files.\n\n",
                  Runner::FewerDescriptors},
        FaultCase{"listing the project folder fails", [](const Workspace&) {},
                  kPhase1 + "\nFatal Error: Cannot read project folder <proj>: Input/output "
                            "error.\n\n",
                  Runner::ListingFails},
        FaultCase{"thirty-two programs",
                  [](const Workspace& ws) {
                    for (int i = 1; i <= 32; ++i) {
                      ws.root.write("proj/" + test::programName(i), "nop\n");
                    }
                  },
                  kPhase1 + "\nFatal Error: Too many project files (at most 31).\n\n"},
        FaultCase{"no programs", [](const Workspace& ws) { ws.root.remove("proj/a.asm"); },
                  kPhase1 + "\nFatal Error: No project files found.\n\n"},
        FaultCase{"missing project folder", [](const Workspace& ws) { ws.root.remove("proj"); },
                  kPhase1 + "\nFatal Error: No project files found.\n\n"},
        FaultCase{"swapped folders", [](const Workspace&) {},
                  kPhase1 + "\nFatal Error: Cannot use project folder <out>: it holds the four "
                            "generated files, so the project and output folders may be "
                            "swapped.\n\n",
                  Runner::Plain, std::vector<std::string>{"<out>", "<proj>"}},
        FaultCase{"empty project argument", [](const Workspace&) {},
                  "Fatal Error: Empty project or output directory argument.\n\n", Runner::Plain,
                  std::vector<std::string>{"", "<out>"}},
        FaultCase{"empty output argument", [](const Workspace&) {},
                  "Fatal Error: Empty project or output directory argument.\n\n", Runner::Plain,
                  std::vector<std::string>{"<proj>", ""}}),
    caseName);

TEST(FaultTest, NeverOpensAFifoNamedLikeAProgram) {
  // Opening a FIFO for reading would release a writer blocked on it.
  Workspace ws;
  ws.windowsComparable = false;
  ws.root.write("proj/a.asm", "nop\n");
  ASSERT_EQ(::mkfifo(ws.root.at("proj/b.asm").c_str(), 0644), 0);
  const std::string fifo = ws.root.at("proj/b.asm");
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const int fd = ::open(fifo.c_str(), O_WRONLY); // blocks until a reader comes
    ::_exit(fd >= 0 ? 0 : 1);
  }
  const test::RunResult result = ws.run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kHeader + kPhase2 + "\nFatal Error: Cannot read project file " + fifo +
                            ": not a regular file.\n\n");
  ::usleep(100'000); // a released writer would have ended by now
  int status = 0;
  EXPECT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the writer was released";
  ::kill(writer, SIGKILL);
  ::waitpid(writer, &status, 0);
}

/// Holds an exclusive lock on a file or folder, as another run would. Not
/// passed on to the programs the test starts, which would hold it too.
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

TEST(BusyOutputTest, AProgramThatAnotherProcessHoldsStopsTheRunAndTouchesNothing) {
  Workspace ws;
  ws.windowsComparable = false; // the test's lock is one Windows cannot see
  ws.root.write("proj/a.asm", "nop\n");
  for (const std::string& name : kOutputs) {
    ws.root.write("out/" + name, "stale " + name);
  }
  const auto before = snapshot(ws.root, kStaleOutputs);
  const auto listingBefore = test::listing(ws.root.path());
  const HeldLock lock(ws.root.at("proj/a.asm"));
  const test::RunResult result = ws.run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kHeader + kPhase2 + "\nFatal Error: Cannot read project file " + ws.proj() +
                            "/a.asm: in use by another program.\n\n");
  EXPECT_EQ(snapshot(ws.root, kStaleOutputs), before);
  EXPECT_EQ(test::listing(ws.root.path()), listingBefore);
}

/// What a run prints after the header when it finds the output folder out
/// taken: its first phase, once, and the line that says it waits.
std::string waitingFor(const std::string& out) {
  return kPhase1 + "\nWaiting for another run in " + out + " to finish.\n";
}
/// How long a test gives a run to say that it waits.
constexpr auto kWaitLimit = std::chrono::seconds(10);
/// The four outputs of folder (relative to root) by name.
std::map<std::string, std::string> outputsOf(const test::TempDir& root, const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& name : kOutputs) {
    files[name] = test::readFile(root.at(folder + "/" + name));
  }
  return files;
}

TEST(BusyOutputTest, WaitsItsTurnAndAStopWhileItWaitsChangesNothing) {
  Workspace ws;
  ws.windowsComparable = false; // the test's lock is one Windows cannot see
  ws.root.write("proj/a.asm", "nop\n");
  ASSERT_EQ(ws.run().status, 0);
  ws.root.write("proj/b.asm", "rts\n");
  const auto before = snapshot(ws.root, kStaleOutputs);
  const auto listingBefore = test::listing(ws.root.path());
  const std::string waiting = kHeader + waitingFor(ws.out());
  std::optional<HeldLock> otherRun(std::in_place, ws.out()); // holds the folder as a run does

  // A stop while it waits ends it at once, with the old set.
  test::RunningProgram stopped = test::startProgram(test::toolPath(), {ws.proj(), ws.out()});
  ASSERT_TRUE(test::readOutputUntil(stopped, waiting, kWaitLimit)) << stopped.out;
  ::usleep(200'000); // well inside the wait
  ASSERT_EQ(::kill(stopped.pid, SIGINT), 0);
  // Ends while the other run still holds the folder: the stop did not wait for it.
  const test::RunResult result = test::finishProgram(stopped);
  EXPECT_EQ(result.status, 128 + SIGINT);
  EXPECT_EQ(result.out, waiting);
  EXPECT_EQ(snapshot(ws.root, kStaleOutputs), before) << "stopped while it waited";
  EXPECT_EQ(test::listing(ws.root.path()), listingBefore) << "stopped while it waited";

  // A run that waits touches nothing until the folder is let go, then runs.
  test::RunningProgram waited = test::startProgram(test::toolPath(), {ws.proj(), ws.out()});
  ASSERT_TRUE(test::readOutputUntil(waited, waiting, kWaitLimit)) << waited.out;
  ::usleep(200'000);
  EXPECT_EQ(snapshot(ws.root, kStaleOutputs), before) << "while it waited";
  EXPECT_EQ(test::listing(ws.root.path()), listingBefore) << "while it waited";
  otherRun.reset();
  const test::RunResult done = test::finishProgram(waited);
  EXPECT_EQ(done.status, 0);
  EXPECT_EQ(done.out, waiting + "ok\nParsing source code... ok\n\n");
  EXPECT_EQ(test::readFile(ws.output("prglst.dat")), std::string("a.asm\x80"
                                                                 "b.asm\0",
                                                                 12));
}

TEST(BusyOutputTest, FourRunsStartedTogetherAllSucceedOneAfterAnother) {
  // Four projects whose files differ in every output, large enough that
  // runs started together overlap.
  constexpr int kRuns = 4;
  constexpr int kRounds = 10;
  Workspace ws;
  std::vector<std::string> projects;
  std::vector<std::map<std::string, std::string>> sets;
  for (int run = 0; run < kRuns; ++run) {
    const std::string project = "proj" + std::to_string(run);
    const std::string own = "out" + std::to_string(run);
    ws.root.makeDir(project);
    ws.root.makeDir(own);
    for (int i = 1; i <= 4 + run; ++i) {
      ws.root.write(project + "/" + test::programName(i),
                    std::string(std::size_t{1} << 19, static_cast<char>('a' + run)) + "\n");
    }
    projects.push_back(ws.root.at(project));
    ASSERT_EQ(ws.runWith({projects.back(), ws.root.at(own)}).status, 0);
    sets.push_back(outputsOf(ws.root, own));
  }
  const std::string waited = kHeader + waitingFor(ws.out()) + "ok\nParsing source code... ok\n\n";
  int waits = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<test::RunningProgram> runs;
    for (const std::string& project : projects) {
      runs.push_back(test::startProgram(test::toolPath(), {project, ws.out()}));
    }
    for (test::RunningProgram& run : runs) {
      const test::RunResult result = test::finishProgram(run);
      EXPECT_EQ(result.status, 0) << result.out;
      EXPECT_TRUE(result.out == test::kSuccess || result.out == waited) << result.out;
      waits += result.out == waited ? 1 : 0;
    }
    EXPECT_EQ(test::listing(ws.out()), "prginc.asm\nprglst.dat\nprgscr.dat\nprgsrc.asm\n");
    EXPECT_NE(std::find(sets.begin(), sets.end(), outputsOf(ws.root, "out")), sets.end())
        << "round " << round << " left no one run's complete set";
  }
  EXPECT_GT(waits, 0) << "no run found the folder taken: the runs never overlapped";
}

TEST(NoProjectFilesTest, ChangesNothingWhereverThePathLeads) {
  struct Case {
    const char* what;
    void (*prepare)(const Workspace&);
    const char* project; // below the workspace
  };
  const Case cases[] = {
      {"a missing folder", [](const Workspace&) {}, "missing"},
      {"a folder without a program",
       [](const Workspace& ws) {
         ws.root.makeDir("notes");
         ws.root.write("notes/a.asmx", "nop\n");
         ws.root.write("notes/readme.txt", "no program here");
       },
       "notes"},
      {"a regular file", [](const Workspace& ws) { ws.root.write("project.asm", "nop\n"); },
       "project.asm"},
      {"a dangling link", [](const Workspace& ws) { ws.root.link("link", "nowhere"); }, "link"},
      {"a path through a regular file",
       [](const Workspace& ws) { ws.root.write("file", "not a folder"); }, "file/proj"},
  };
  for (const Case& c : cases) {
    Workspace ws;
    ws.root.write("proj/a.asm", "nop\n");
    ASSERT_EQ(ws.run().status, 0) << "the complete set";
    c.prepare(ws);
    const auto before = snapshot(ws.root, kStaleOutputs);
    const auto listingBefore = test::listing(ws.root.path());
    const test::RunResult result = ws.runWith({ws.root.at(c.project), ws.out()});
    EXPECT_EQ(result.status, 1) << c.what;
    EXPECT_EQ(result.out, kHeader + kPhase1 + "\nFatal Error: No project files found.\n\n")
        << c.what;
    EXPECT_EQ(snapshot(ws.root, kStaleOutputs), before) << c.what;
    EXPECT_EQ(test::listing(ws.root.path()), listingBefore) << c.what;
  }
}

/// How many system calls a run of the tool from project into out makes,
/// other than the listing's reads of a folder (strace counts them into the
/// file log); -1 when none were counted.
long callsBesideTheListing(const std::string& project, const std::string& out,
                           const std::string& log) {
  const test::RunResult result =
      test::runProgram(test::kStrace, test::underStrace({"-c", "-o", log}, {project, out}));
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  // The summary: "% time  seconds  usecs/call  calls  [errors]  syscall".
  std::istringstream summary(test::readFile(log));
  long calls = 0;
  bool counted = false;
  for (std::string line; std::getline(summary, line);) {
    std::istringstream fields(line);
    std::vector<std::string> words{std::istream_iterator<std::string>(fields),
                                   std::istream_iterator<std::string>()};
    if (words.size() < 5 || words.back() == "total" || words.back() == "getdents64" ||
        std::isdigit(static_cast<unsigned char>(words[3][0])) == 0) {
      continue;
    }
    calls += std::stol(words[3]);
    counted = true;
  }
  return counted ? calls : -1;
}

TEST(ScaleTest, ScansAHugeFolderWithoutWorkOrMemoryForWhatDoesNotMatch) {
  if (!haveStrace()) {
    GTEST_FAIL() << "needs strace (Debian package strace) to count the run's system calls";
  }
  Workspace ws;
  ws.windowsComparable = false; // a second huge folder would only cost time
  const std::string filler(200, 'n');
  constexpr int kFiller = 100000;
  for (int i = 0; i < kFiller; ++i) {
    const std::string path = ws.root.at("proj/" + filler + std::to_string(i) + ".txt");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
  }
  ws.root.makeDir("programs");
  for (int i = 1; i <= 31; ++i) {
    ws.root.write("proj/" + test::programName(i), "nop\n");
    ws.root.write("programs/" + test::programName(i), "nop\n");
  }
  const test::RunResult result = ws.run();
  EXPECT_EQ(result.status, 0);
#if !defined(__SANITIZE_ADDRESS__)
  // 100,000 names of 200 bytes would take 20 MB if they were kept.
  EXPECT_LT(result.maxResidentKiB - test::baselineResidentKiB(), test::kMaxExtraResidentKiB);
#endif
  // Beside the listing, the huge folder costs what the 31 programs alone
  // cost, into a fresh folder each: a look at each name that does not match
  // (a stat, an open) would cost 100,000 calls more.
  const test::TempDir logs;
  ws.root.makeDir("huge-out");
  ws.root.makeDir("programs-out");
  const long huge = callsBesideTheListing(ws.proj(), ws.root.at("huge-out"), logs.at("huge"));
  const long programs = callsBesideTheListing(ws.root.at("programs"), ws.root.at("programs-out"),
                                              logs.at("programs"));
  ASSERT_GT(programs, 0) << "no calls counted";
  constexpr long kSlack = 200; // memory maps and the like that move from run to run
  EXPECT_LT(huge, programs + kSlack) << "calls beyond the listing per entry that does not match";
  EXPECT_EQ(test::readFile(ws.root.at("huge-out/prglst.dat")),
            test::readFile(ws.root.at("programs-out/prglst.dat")));
}

} // namespace
} // namespace dravenik

namespace dravenik {
namespace {

/// A workspace whose output folder holds an earlier run's complete set.
struct EarlierSet {
  Workspace ws;
  std::map<std::string, std::string> before;
  std::string listing;

  EarlierSet() {
    ws.windowsComparable = false; // signals, limits and strace: the Linux build's own
    ws.root.write("proj/a.asm", "nop\n");
    ws.root.write("proj/b.asm", "rts\n");
    EXPECT_EQ(ws.run().status, 0);
    ws.root.write("proj/c.asm", "moveq #1,d0\n");
    before = snapshot(ws.root, kStaleOutputs);
    listing = test::listing(ws.root.path());
  }
  /// True when nothing of the folders changed since the earlier run.
  void expectUntouched(const std::string& what) const {
    EXPECT_EQ(snapshot(ws.root, kStaleOutputs), before) << what;
    EXPECT_EQ(test::listing(ws.root.path()), listing) << what << ": a file made or left";
  }
};

/// The first line of /proc/PID/FILE, empty when there is none.
std::string procLine(pid_t pid, const char* file) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  std::getline(in, line);
  return line;
}

/// True when process pid sleeps in a write to its standard output, a pipe:
/// the kernel's wait channel says so, or, where the kernel hides it, the
/// call the process sleeps in has descriptor 1 as its first argument.
bool waitsWritingToThePipe(pid_t pid) {
  const std::string channel = procLine(pid, "wchan");
  if (channel.find("pipe_write") != std::string::npos) {
    return true;
  }
  const std::string call = procLine(pid, "syscall");
  return (channel.empty() || channel == "0") && call.find(' ') != std::string::npos &&
         call.compare(call.find(' '), 5, " 0x1 ") == 0;
}

TEST(StopTest, AStopEndsARunWaitingOnAFullConsoleAtOnce) {
  EarlierSet earlier;
  int console[2];
  ASSERT_EQ(::pipe2(console, O_CLOEXEC), 0);
  // Fill the pipe, so that the run's first message waits for a reader that never comes.
  ASSERT_EQ(::fcntl(console[1], F_SETFL, O_NONBLOCK), 0);
  const std::string block(4096, 'x');
  std::size_t filled = 0;
  for (ssize_t wrote = 0; (wrote = ::write(console[1], block.data(), block.size())) > 0;) {
    filled += static_cast<std::size_t>(wrote);
  }
  ASSERT_EQ(::fcntl(console[1], F_SETFL, 0), 0);
  const std::string tool = test::toolPath();
  const std::string proj = earlier.ws.proj();
  const std::string out = earlier.ws.out();
  const pid_t run = ::fork();
  ASSERT_GE(run, 0);
  if (run == 0) {
    ::dup2(console[1], STDOUT_FILENO);
    ::execl(tool.c_str(), tool.c_str(), proj.c_str(), out.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(console[1]);
  // Where the run is when the stop comes: inside the write of its first
  // message (the guard only keeps a run that never gets there from hanging).
  for (int i = 0; i < 2000 && !waitsWritingToThePipe(run); ++i) {
    ::usleep(10'000);
  }
  const bool waiting = waitsWritingToThePipe(run);
  EXPECT_TRUE(waiting) << "the run never waited on the console: " << procLine(run, "wchan");
  ASSERT_EQ(::kill(run, SIGTERM), 0);
  // Nobody ever reads the console, so a stop that waited on it would never
  // end: the run must end of itself (the guard only keeps the test from hanging).
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 6000 && (ended = ::waitpid(run, &status, WNOHANG)) == 0; ++i) {
    ::usleep(10'000);
  }
  if (ended == 0) {
    ::kill(run, SIGKILL);
    ::waitpid(run, &status, 0);
  }
  EXPECT_NE(ended, 0) << "the stop waited on the console";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  // The console holds what filled it and not a byte of the run's: it ended
  // inside that first write.
  ASSERT_EQ(::fcntl(console[0], F_SETFL, O_NONBLOCK), 0);
  std::string held;
  char buffer[4096];
  for (ssize_t got = 0; (got = ::read(console[0], buffer, sizeof buffer)) > 0;) {
    held.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(console[0]);
  EXPECT_EQ(held, std::string(filled, 'x'));
  earlier.expectUntouched("stopped while waiting on the console");
}

/// True when process pid holds a descriptor open on path (as /proc shows it).
bool holdsOpen(pid_t pid, const std::string& path) {
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path(), unreadable) == path) {
      return true;
    }
  }
  return false;
}

TEST(StopTest, ARunMakesNothingInTheOutputFolderUntilItsSearchIsDone) {
  if (!haveStrace()) {
    GTEST_FAIL() << "needs strace (Debian package strace) to pause a run";
  }
  EarlierSet earlier;
  earlier.ws.root.makeDir("empty");
  const std::string empty = earlier.ws.root.at("empty");
  earlier.listing = test::listing(earlier.ws.root.path());
  const auto times = folderTimes(earlier.ws.root, {"out"});
  letTheClockPass(earlier.ws.root, {"out"});
  // Paused in the listing of the project folder, which holds no program
  // (-P: that folder's listing, not one an emulator running the tool makes first).
  test::RunningProgram paused = test::startProgram(
      test::kStrace,
      test::underStrace({"-P", empty, "-e", "inject=getdents64:delay_exit=2000000:when=1"},
                        {empty, earlier.ws.out()}));
  int tool = -1;
  for (int i = 0; i < 1000 && (tool <= 0 || !holdsOpen(tool, empty)); ++i) {
    ::usleep(10'000);
    tool = test::tracedChild(paused.pid);
  }
  ASSERT_TRUE(tool > 0 && holdsOpen(tool, empty)) << "the run never got to its search";
  // The run holds the output folder and lists the project folder: it has
  // made nothing there yet.
  EXPECT_TRUE(holdsOpen(tool, earlier.ws.out())) << "the output folder not taken first";
  earlier.expectUntouched("while the run searches");
  EXPECT_EQ(folderTimes(earlier.ws.root, {"out"}), times) << "while the run searches";
  ::kill(tool, SIGTERM); // (a shell's background job ignores SIGINT)
  const test::RunResult result = test::finishProgram(paused);
  EXPECT_EQ(result.status, 128 + SIGTERM) << result.out << result.err;
  EXPECT_EQ(result.out.find("No project files"), std::string::npos) << result.out;
  earlier.expectUntouched("stopped in the search");
  EXPECT_EQ(folderTimes(earlier.ws.root, {"out"}), times) << "stopped in the search";
}

TEST(OutOfMemoryTest, EveryLimitThatLetsItStartEndsInAMessageOrACompleteRun) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves far more address space than these limits allow";
#else
  if (test::toolRunsUnderEmulator()) {
    GTEST_SKIP() << "the emulator that runs the tool reserves far more address space than these "
                    "limits allow";
  }
  auto runWithin = [](long limit, const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"--as=" + std::to_string(limit), "--", test::toolPath()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return test::runProgram("/usr/bin/prlimit", command);
  };
  // The least limit, to the page, under which the tool starts at all: below
  // it the loader cannot map the program, says so and nothing runs.
  constexpr long kPage = 4096;
  long tooLittle = 1'000'000;
  long enough = 64'000'000;
  ASSERT_EQ(runWithin(tooLittle, {}).status, 127) << "started in " << tooLittle << " bytes";
  ASSERT_NE(runWithin(enough, {}).out, "") << "did not start in " << enough << " bytes";
  while (enough - tooLittle > kPage) {
    const long middle = tooLittle + (enough - tooLittle) / 2;
    const test::RunResult result = runWithin(middle, {});
    if (result.out.empty()) {
      EXPECT_EQ(result.status, 127) << "no word in " << middle << " bytes: " << result.err;
      tooLittle = middle;
    } else {
      enough = middle;
    }
  }
  // From there upwards, page by page, until runs complete: wherever the
  // memory runs out, start-up included, the run says so and leaves the
  // folder as it was.
  constexpr long kBeyond = 16 << 20;
  constexpr int kCompleteInARow = 8;
  int outOfMemory = 0;
  int complete = 0;
  for (long limit = enough; limit < enough + kBeyond && complete < kCompleteInARow;
       limit += kPage) {
    EarlierSet earlier;
    const test::RunResult result = runWithin(limit, {earlier.ws.proj(), earlier.ws.out()});
    const std::string where = "address space of " + std::to_string(limit) + " bytes";
    if (result.status == 0) {
      ++complete;
      EXPECT_EQ(result.out, test::kSuccess) << where;
      continue;
    }
    if (result.out.empty() && result.status == 127) {
      // The loader's own margin moves with where it maps things: at the edge
      // it may still fail now and then, before anything of the tool runs.
      EXPECT_LT(limit, enough + 16 * kPage) << where << ": " << result.err;
      complete = 0;
    } else {
      ++outOfMemory;
      complete = 0;
      const std::string message(kFatalOutOfMemory);
      EXPECT_EQ(result.status, 1) << where << ": " << result.out << result.err;
      EXPECT_TRUE(result.out.size() >= message.size() &&
                  result.out.compare(result.out.size() - message.size(), message.size(), message) ==
                      0)
          << where << ": " << result.out << result.err;
      EXPECT_EQ(result.err, "") << where;
    }
    earlier.expectUntouched(where);
    if (::testing::Test::HasFailure()) {
      return; // one limit's failures tell enough
    }
  }
  EXPECT_GT(outOfMemory, 0) << "no limit ran the run out of memory";
  EXPECT_EQ(complete, kCompleteInARow) << "runs did not complete within " << kBeyond
                                       << " bytes more than the least that starts the tool";
#endif
}

TEST(WriteBackFaultTest, AFailedWriteOutStopsTheRunAndKeepsTheOldSet) {
  if (!haveStrace()) {
    GTEST_FAIL() << "needs strace (Debian package strace) to fail the tool's calls";
  }
  struct Case {
    const char* what;
    /// The size of a program beside a.asm and b.asm, to make the source text large.
    std::size_t large;
    /// Which file's write-outs fail (empty: the first one started), and the message.
    std::string failing;
    std::string console;
  };
  const Case cases[] = {
      {"the first file's write-out", 0, "",
       kPhase1 + "\nFatal Error: Cannot write <out>/prglst.dat: Input/output error.\n\n"},
      {"a large source text's, started beside the run", kWriteBackStep + kIoBlockSize,
       "prgscr.dat.dravenik-new",
       kPhase2 + "\nFatal Error: Cannot write <out>/prgscr.dat: Input/output error.\n\n"},
  };
  for (const Case& c : cases) {
    EarlierSet earlier;
    if (c.large != 0) {
      earlier.ws.root.write("proj/large.asm", std::string(c.large, 'x'));
      earlier.listing = test::listing(earlier.ws.root.path());
    }
    std::vector<std::string> options = {"-e", std::string("inject=") + test::kWriteOutCall +
                                                  ":error=EIO"};
    if (c.failing.empty()) {
      options.back() += ":when=1";
    } else {
      options.insert(options.begin(), {"-P", earlier.ws.output(c.failing)});
    }
    const test::RunResult result = test::runProgram(
        test::kStrace, test::underStrace(options, {earlier.ws.proj(), earlier.ws.out()}));
    std::string expected = kHeader + c.console;
    replaceAll(expected, "<out>", earlier.ws.out());
    EXPECT_EQ(result.status, 1) << c.what << ": " << result.err;
    EXPECT_EQ(result.out, expected) << c.what;
    earlier.expectUntouched(c.what);
    const test::RunResult next = earlier.ws.run();
    EXPECT_EQ(next.status, 0) << c.what << ", then a run without a fault: " << next.out;
  }
}

TEST(WriteBackFaultTest, WithoutAThreadTheRunStartsItsWriteBackItself) {
  if (!haveStrace()) {
    GTEST_FAIL() << "needs strace (Debian package strace) to fail the tool's calls";
  }
  if (test::toolRunsUnderEmulator()) {
    GTEST_SKIP() << "the emulator that runs the tool needs threads of its own";
  }
  Workspace ws;
  ws.windowsComparable = false;
  ws.root.write("proj/a.asm", "nop\n");
  ws.root.write("proj/large.asm", std::string(kWriteBackStep + kIoBlockSize, 'x'));
  ws.root.makeDir("reference");
  ASSERT_EQ(ws.runWith({ws.proj(), ws.root.at("reference")}).status, 0);
  // No thread can be had (a limit on processes, no memory for its stack).
  const test::RunResult result =
      test::runProgram(test::kStrace, test::underStrace({"-e", "inject=clone,clone3:error=EAGAIN"},
                                                        {ws.proj(), ws.out()}));
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.out, test::kSuccess);
  for (const std::string& name : kOutputs) {
    EXPECT_TRUE(test::readFile(ws.output(name)) == test::readFile(ws.root.at("reference/" + name)))
        << name;
  }
}

TEST(FaultTest, NeverOpensAFifoSwappedInAfterTheCheck) {
  if (!haveStrace()) {
    GTEST_FAIL() << "needs strace (Debian package strace) to pause a run";
  }
  EarlierSet earlier;
  const Workspace& ws = earlier.ws;
  const std::string fifo = ws.root.at("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const int fd = ::open(fifo.c_str(), O_WRONLY); // blocks until a reader comes
    ::_exit(fd >= 0 && ::write(fd, "data\n", 5) == 5 ? 0 : 1);
  }
  // Paused right after it took hold of b.asm, which is then swapped for a
  // link to the FIFO. Without descriptors that only name a file, right
  // after it looked at b.asm by its name, before opening it.
  const std::string program = ws.root.at("proj/b.asm");
  const std::string look = test::kLooksWithoutOpening ? "openat" : "newfstatat";
  test::RunningProgram paused = test::startProgram(
      test::kStrace, test::underStrace({"-P", program, "-e", "trace=" + look, "-e",
                                        "inject=" + look + ":delay_exit=1000000:when=1"},
                                       {ws.proj(), ws.out()}));
  for (int i = 0; i < 200 && !test::exists(ws.output("prgscr.dat.dravenik-new")); ++i) {
    ::usleep(10'000);
  }
  ::usleep(300'000);
  ASSERT_EQ(::rename(program.c_str(), ws.root.at("b.checked").c_str()), 0);
  ASSERT_EQ(::symlink(fifo.c_str(), program.c_str()), 0);
  const test::RunResult result = test::finishProgram(paused);
  int status = 0;
  if (test::kLooksWithoutOpening) {
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(test::readFile(ws.output("prgscr.dat")).find("rts\x80"), std::string::npos)
        << "the file that was checked is the one read";
    ::usleep(100'000); // a released writer would have ended by now
    EXPECT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the writer was released";
  } else {
    // Opened without waiting, the FIFO lets its writer go, but what was
    // opened is not what was checked: nothing of it is read.
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("Fatal Error: Cannot read project file " + program +
                              ": not a regular file.\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(snapshot(ws.root, kStaleOutputs), earlier.before) << "the old set changed";
    EXPECT_EQ(test::listing(ws.out()), "prginc.asm\nprglst.dat\nprgscr.dat\nprgsrc.asm\n")
        << "a file made or left";
  }
  ::kill(writer, SIGKILL);
  ::waitpid(writer, &status, 0);
}

} // namespace
} // namespace dravenik
