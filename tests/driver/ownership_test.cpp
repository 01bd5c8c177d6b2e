// A replaced file keeps what its owner gave it: owner and group, permission
// bits, access control list and extended attributes, and never becomes
// readable by anyone who could not read the old one, as it stands when it is
// replaced, whatever call fails on the way.

#include "support/host_calls.h"
#include "support/workspace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace dravenik {
namespace {

using test::Workspace;

constexpr uid_t kUser = 1000;
constexpr uid_t kNobody = 65534;
constexpr uid_t kDaemon = 1;
constexpr gid_t kUsersGroup = 100;
constexpr gid_t kAudioGroup = 29;
constexpr const char* kAclAttribute = "system.posix_acl_access";
constexpr const char* kNoteAttribute = "user.note";

/// An extended attribute's value, or "<none>".
std::string attribute(const std::string& path, const char* name) {
  std::string value(256, '\0');
  const ssize_t size = ::getxattr(path.c_str(), name, value.data(), value.size());
  if (size < 0) {
    return "<none>";
  }
  value.resize(static_cast<std::size_t>(size));
  return value;
}

/// bytes in hex, two digits each.
std::string hex(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
    text += digits;
  }
  return text;
}

/// What a file's owner gave it, as one comparable line.
std::string ownership(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return "<missing>";
  }
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return "owner " + std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid) + " mode " +
         mode + " acl " + hex(attribute(path, kAclAttribute)) + " note " +
         attribute(path, kNoteAttribute);
}

/// Runs a command that a case needs to set a file up; fails the test if it fails.
void setUp(const std::string& program, const std::vector<std::string>& arguments) {
  const test::RunResult result = test::runProgram(program, arguments);
  ASSERT_EQ(result.status, 0) << program
                              << " failed (is the Debian package acl installed?): " << result.out
                              << result.err;
}

struct OwnerCase {
  const char* what;
  /// Gives the old include file its owner's settings.
  void (*prepare)(const std::string& path);
  /// What runs the tool: a program and its options before the tool's
  /// path (setpriv's for another user), or none for the test's own user
  /// (root) as it is.
  std::vector<std::string> as;
  /// The new file's settings; empty when they are the old file's.
  std::string expected;
  /// The case is about access lists or attributes, which a build that takes
  /// only the portable calls does not carry.
  bool lists = false;
};

TEST(OwnershipTest, AReplacedFileKeepsWhatItsOwnerGaveItAndNeverMore) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give files other owners";
  }
  const std::string nobody = std::to_string(kNobody);
  const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=" + nobody,
                                             "--regid=" + nobody};
  std::vector<std::string> asNobodyInUsers = asNobody;
  asNobodyInUsers.insert(asNobodyInUsers.end(), {"--groups=" + std::to_string(kUsersGroup), "--"});
  std::vector<std::string> asNobodyAlone = asNobody;
  asNobodyAlone.insert(asNobodyAlone.end(), {"--clear-groups", "--"});
  // Where there is no /proc (a bare chroot), the old file is read another way.
  const std::vector<std::string> withoutProc = {"/usr/bin/unshare", "--mount", "/bin/sh", "-c",
                                                "umount -l /proc && exec \"$0\" \"$@\""};

  const OwnerCase cases[] = {
      {"an access control list with a named user",
       [](const std::string& path) {
         ::chmod(path.c_str(), 0640);
         setUp("/usr/bin/setfacl", {"-m", "u:nobody:r,g::-,m::r", path});
       },
       {},
       "",
       true},
      {"an extended attribute",
       [](const std::string& path) {
         ASSERT_EQ(::setxattr(path.c_str(), kNoteAttribute, "kept", 4, 0), 0);
       },
       {},
       "",
       true},
      {"a user's private file, replaced by root",
       [](const std::string& path) {
         ASSERT_EQ(::chown(path.c_str(), kUser, kUser), 0);
         ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
       },
       {},
       ""},
      {"a group the user belongs to",
       [](const std::string& path) {
         ASSERT_EQ(::chown(path.c_str(), kNobody, kUsersGroup), 0);
         ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
       },
       asNobodyInUsers, ""},
      {"a group the user does not belong to: the group's bits go",
       [](const std::string& path) {
         ASSERT_EQ(::chown(path.c_str(), kNobody, kUsersGroup), 0);
         ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
       },
       asNobodyAlone,
       "owner " + std::to_string(kNobody) + ":" + std::to_string(kNobody) + " mode 0600 acl " +
           hex("<none>") + " note <none>"},
      {"a group the user does not belong to, with a list: neither list nor others' bits carry",
       [](const std::string& path) {
         // daemon may do nothing, others may read: on the runner's group the
         // list would be another group's, and without it daemon would read.
         ASSERT_EQ(::chown(path.c_str(), kNobody, kUsersGroup), 0);
         setUp("/usr/bin/setfacl", {"-m", "u:daemon:-,g::r,m::r,o::r", path});
       },
       asNobodyAlone,
       "owner " + std::to_string(kNobody) + ":" + std::to_string(kNobody) + " mode 0600 acl " +
           hex("<none>") + " note <none>",
       true},
      {"an access control list, read without /proc",
       [](const std::string& path) {
         ::chmod(path.c_str(), 0640);
         setUp("/usr/bin/setfacl", {"-m", "u:nobody:r,g::-,m::r", path});
       },
       withoutProc, "", true},
      {"a folder with a default list over a file without one: the new file keeps none",
       [](const std::string& path) {
         ::chmod(path.c_str(), 0640);
         const std::string folder = path.substr(0, path.rfind('/'));
         setUp("/usr/bin/setfacl", {"-d", "-m", "u:daemon:rwx,g::rwx,o::rwx", folder});
       },
       {},
       "",
       true},
  };
  for (const OwnerCase& c : cases) {
    if (c.lists && !test::kCarriesAccessLists) {
      continue; // kNoListsHere
    }
#if defined(__SANITIZE_ADDRESS__)
    if (c.as == withoutProc) {
      continue; // the sanitizers read their options through /proc, and check for leaks with it
    }
#endif
    Workspace ws;
    ws.windowsComparable = false; // owners and lists of POSIX hosts
    ws.root.write("proj/a.asm", "nop\n");
    ASSERT_EQ(ws.run().status, 0);
    ASSERT_EQ(::chmod(ws.root.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(ws.out().c_str(), kNobody, kNobody), 0);
    ws.root.write("proj/b.asm", "rts\n");
    if (!c.as.empty() && c.as != withoutProc && !test::kStepsAsideAnyonesFile) {
      // The other outputs are root's: only a rename that never replaces
      // steps them aside for another user (AnotherUsersFilesAreSteppedAside…).
      for (const char* name : {"prglst.dat", "prgsrc.asm", "prgscr.dat"}) {
        ASSERT_EQ(::chown(ws.output(name).c_str(), kNobody, kNobody), 0);
      }
    }
    const std::string path = ws.output("prginc.asm");
    c.prepare(path);
    if (::testing::Test::HasFatalFailure()) {
      return;
    }
    const std::string before = ownership(path);
    test::RunResult result;
    if (c.as.empty()) {
      result = ws.run();
    } else {
      std::vector<std::string> command(c.as.begin() + 1, c.as.end());
      command.insert(command.end(), {test::toolReachableByAnyone(), ws.proj(), ws.out()});
      result = test::runProgram(c.as.front(), command);
    }
    ASSERT_EQ(result.status, 0) << c.what << ": " << result.out;
    EXPECT_NE(test::readFile(path).find("Prg2"), std::string::npos) << c.what << ": not replaced";
    EXPECT_EQ(ownership(path), c.expected.empty() ? before : c.expected) << c.what;
  }
}

const std::vector<std::string> kOutputs = {"prginc.asm", "prglst.dat", "prgsrc.asm", "prgscr.dat"};

/// Runs the tool on ws as user (its own group, no others).
test::RunResult runAs(uid_t user, const Workspace& ws) {
  const std::string id = std::to_string(user);
  return test::runProgram("/usr/bin/setpriv",
                          {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--",
                           test::toolReachableByAnyone(), ws.proj(), ws.out()});
}

TEST(OwnershipTest, AnotherUsersFilesAreSteppedAsideOrTheRunStopsLoudly) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run the tool as other users";
  }
  std::ifstream protection("/proc/sys/fs/protected_hardlinks");
  std::string protectedLinks;
  std::getline(protection, protectedLinks);
  if (protectedLinks != "1") {
    GTEST_SKIP() << "hard links to another user's file are not refused here";
  }
  // The folder is nobody's, the old set root's: nobody may rename the files
  // but not give them second names.
  Workspace ws;
  ws.windowsComparable = false; // owners of POSIX hosts
  ws.root.write("proj/a.asm", "nop\n");
  ASSERT_EQ(ws.run().status, 0);
  ASSERT_EQ(::chmod(ws.root.path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(ws.out().c_str(), kNobody, kNobody), 0);
  ws.root.write("proj/b.asm", "rts\n");
  std::map<std::string, std::string> before;
  for (const std::string& name : kOutputs) {
    before[name] = test::readFile(ws.output(name));
  }
  const test::RunResult result = runAs(kNobody, ws);
  if (test::kStepsAsideAnyonesFile) {
    // A rename that never replaces steps each aside under its saved name.
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_NE(test::readFile(ws.output("prginc.asm")).find("Prg2"), std::string::npos);
  } else {
    // A move by a second name is refused too: loudly, and nothing moves.
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_NE(result.out.find("\nFatal Error: Cannot create " + ws.out() + "/"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(": Operation not permitted.\n\n"), std::string::npos) << result.out;
    for (const std::string& name : kOutputs) {
      EXPECT_EQ(test::readFile(ws.output(name)), before[name]) << name;
    }
  }
  EXPECT_EQ(test::listing(ws.out()), "prginc.asm\nprglst.dat\nprgscr.dat\nprgsrc.asm\n");
  const test::RunResult next = ws.run();
  EXPECT_EQ(next.status, 0) << "then a run as root: " << next.out;
}

TEST(OwnershipTest, AnotherUsersFilesInAStickyFolderStopTheRunBeforeAnythingMoves) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run the tool as other users";
  }
  // A shared folder (mode 1777, root's) holding a user's outputs that
  // anybody may write: another user could give them second names, but
  // neither replace them nor take those names back.
  Workspace ws;
  ws.windowsComparable = false; // owners and the sticky bit of POSIX hosts
  ws.root.write("proj/a.asm", "nop\n");
  ASSERT_EQ(ws.run().status, 0);
  ASSERT_EQ(::chmod(ws.root.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(ws.out().c_str(), 01777), 0);
  for (const std::string& name : kOutputs) {
    ASSERT_EQ(::chown(ws.output(name).c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chmod(ws.output(name).c_str(), 0666), 0);
  }
  ws.root.write("proj/b.asm", "rts\n");
  auto contents = [&ws]() {
    std::string all;
    for (const std::string& name : kOutputs) {
      all += name + ": " + ownership(ws.output(name)) + "\n" + test::readFile(ws.output(name));
    }
    return all;
  };
  const std::string refused = "\nFatal Error: Cannot create " + ws.output("prgscr.dat") +
                              ": another user's file, which this directory lets only its owner "
                              "replace.\n\n";
  const std::string listing = test::listing(ws.root.path());
  const std::string before = contents();
  // Refused, and refused again: nothing of the first refusal blocks it.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    const test::RunResult other = runAs(kNobody, ws);
    EXPECT_EQ(other.status, 1) << attempt << ": " << other.out << other.err;
    EXPECT_NE(other.out.find(refused), std::string::npos) << attempt << ": " << other.out;
    EXPECT_EQ(test::listing(ws.root.path()), listing) << attempt << ": a file made or left";
    EXPECT_EQ(contents(), before) << attempt;
  }
  // The files' owner replaces them; the other user is still refused cleanly.
  const test::RunResult owner = runAs(kUser, ws);
  EXPECT_EQ(owner.status, 0) << owner.out << owner.err;
  EXPECT_NE(test::readFile(ws.output("prginc.asm")).find("Prg2"), std::string::npos)
      << "not replaced";
  EXPECT_EQ(test::listing(ws.root.path()), listing) << "a file made or left by the owner";
  const std::string replaced = contents();
  const test::RunResult again = runAs(kNobody, ws);
  EXPECT_EQ(again.status, 1) << again.out << again.err;
  EXPECT_NE(again.out.find(refused), std::string::npos) << again.out;
  EXPECT_EQ(test::listing(ws.root.path()), listing) << "a file made or left after the owner's run";
  EXPECT_EQ(contents(), replaced);
}

/// Somebody whose access to the outputs is compared.
struct Person {
  const char* who;
  uid_t user;
  gid_t group;
  std::vector<gid_t> groups;
};

/// The owner, a member of the owning group, anybody else, the users and the
/// group that OpenToSome's list names.
const Person kPeople[] = {
    {"the owner", kUser, kUsersGroup, {kUsersGroup}},
    {"a member of the owning group", kUser + 1, kUsersGroup, {kUsersGroup}},
    {"anybody else", kUser + 2, kUser + 2, {}},
    {"daemon, named in the list", kDaemon, kDaemon, {}},
    {"nobody, named in the list", kNobody, kNobody, {}},
    {"a member of the group named in the list", kUser + 3, kUser + 3, {kAudioGroup}},
};

/// What each person may do with each output in out, as the system decides
/// it ("rw-" and so on), by "person on name".
std::map<std::string, std::string> effectiveAccess(const std::string& out) {
  std::map<std::string, std::string> result;
  for (const Person& person : kPeople) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return result;
    }
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe[0]);
      if (::setgroups(person.groups.size(), person.groups.data()) != 0 ||
          ::setgid(person.group) != 0 || ::setuid(person.user) != 0) {
        ::_exit(2);
      }
      std::string bits;
      for (const std::string& name : kOutputs) {
        const std::string path = out + "/" + name;
        for (const auto& [mode, letter] : {std::pair{R_OK, 'r'}, {W_OK, 'w'}, {X_OK, 'x'}}) {
          bits += ::access(path.c_str(), mode) == 0 ? letter : '-';
        }
      }
      ::_exit(::write(pipe[1], bits.data(), bits.size()) == static_cast<ssize_t>(bits.size()) ? 0
                                                                                              : 3);
    }
    ::close(pipe[1]);
    std::string bits(3 * kOutputs.size() + 1, '\0');
    const ssize_t got = child > 0 ? ::read(pipe[0], bits.data(), bits.size()) : -1;
    ::close(pipe[0]);
    int status = 0;
    if (child > 0) {
      ::waitpid(child, &status, 0);
    }
    if (got != static_cast<ssize_t>(3 * kOutputs.size()) || status != 0) {
      ADD_FAILURE() << "cannot check the access of " << person.who;
      return result;
    }
    for (std::size_t i = 0; i < kOutputs.size(); ++i) {
      result[std::string(person.who) + " on " + kOutputs[i]] = bits.substr(3 * i, 3);
    }
  }
  return result;
}

/// Fails for each person and output that now may do anything that before
/// did not allow.
void expectNoWider(const std::map<std::string, std::string>& now,
                   const std::map<std::string, std::string>& before, const std::string& what) {
  for (const auto& [key, bits] : before) {
    const auto found = now.find(key);
    ASSERT_NE(found, now.end()) << what << ": " << key;
    for (std::size_t i = 0; i < bits.size(); ++i) {
      EXPECT_TRUE(found->second[i] == '-' || bits[i] != '-')
          << what << ": " << key << " may now " << found->second << ", before only " << bits;
    }
  }
}

/// An earlier run's four files, each its user's, group users, mode 0664,
/// with a note and a list that keeps daemon and the group audio out and
/// lets nobody write: the mode's group bits are the list's mask, wider than
/// the owning group's own entry, and others may read what daemon may not.
struct OpenToSome {
  Workspace ws;
  std::map<std::string, std::string> access;
  std::map<std::string, std::string> files;

  OpenToSome() {
    ws.windowsComparable = false; // owners and lists of POSIX hosts
    ws.root.write("proj/a.asm", "nop\n");
    EXPECT_EQ(ws.run().status, 0);
    EXPECT_EQ(::chmod(ws.root.path().c_str(), 0755), 0);
    std::vector<std::string> arguments = {
        "-m", "u:" + std::to_string(kDaemon) + ":-,u:" + std::to_string(kNobody) +
                  ":rw,g::r,g:" + std::to_string(kAudioGroup) + ":-,m::rw,o::r"};
    for (const std::string& name : kOutputs) {
      const std::string path = ws.output(name);
      EXPECT_EQ(::chown(path.c_str(), kUser, kUsersGroup), 0);
      if (test::kCarriesAttributes) {
        EXPECT_EQ(::setxattr(path.c_str(), kNoteAttribute, "kept", 4, 0), 0);
      }
      arguments.push_back(path);
    }
    // Where no lists are carried, the mode alone: the group may write.
    if (test::kCarriesAccessLists) {
      setUp("/usr/bin/setfacl", arguments);
    }
    ws.root.write("proj/b.asm", "rts\n");
    access = effectiveAccess(ws.out());
    files = contents();
  }
  /// Each output's bytes and what its owner gave it.
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> result;
    for (const std::string& name : kOutputs) {
      result[name] = test::readFile(ws.output(name)) + "\n" + ownership(ws.output(name));
    }
    return result;
  }
};

bool haveStrace() {
  return ::access(test::kStrace.c_str(), X_OK) == 0;
}

/// One line of a trace of the tool: the call's name, and the line.
struct TracedCall {
  std::string name;
  std::string line;
};

/// The calls among names that one run of the tool over an OpenToSome set
/// makes in its own thread, in order, as strace -y shows them (descriptors
/// with their paths).
std::vector<TracedCall> traceRun(const std::vector<std::string>& names) {
  OpenToSome set;
  const std::string log = set.ws.root.at("trace.log");
  std::string calls;
  for (const std::string& name : names) {
    calls += (calls.empty() ? "" : ",") + name;
  }
  const test::RunResult traced = test::runProgram(
      test::kStrace, {"-f", "-y", "-o", log, "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
                      "trace=" + calls, test::toolPath(), set.ws.proj(), set.ws.out()});
  EXPECT_EQ(traced.status, 0) << traced.out << traced.err;
  std::vector<TracedCall> result;
  std::ifstream in(log);
  std::string pid;
  for (std::string line; std::getline(in, line);) {
    const std::size_t space = line.find(' ');
    const std::size_t open = line.find('(');
    if (space == std::string::npos || open == std::string::npos || open < space) {
      continue;
    }
    if (pid.empty()) {
      pid = line.substr(0, space); // the tool's own thread comes first
    }
    std::size_t start = space;
    while (start < open && line[start] == ' ') {
      ++start;
    }
    const std::string name = line.substr(start, open - start);
    if (line.compare(0, space, pid) == 0 && name.find_first_of(" <") == std::string::npos) {
      result.push_back({name, line});
    }
  }
  return result;
}

/// True when a traced call concerns an old output: by its name in the
/// folder, or through a descriptor open on it.
bool concernsAnOldOutput(const std::string& line) {
  for (const std::string& name : kOutputs) {
    if (line.find('"' + name + '"') != std::string::npos ||
        line.find('/' + name + '>') != std::string::npos) {
      return true;
    }
  }
  return false;
}

/// Calls that read or set an old file's access or its successor's.
struct AccessCalls {
  const char* what;
  std::vector<std::string> calls;
  /// Every call of these counts, not only those that name an old output.
  bool all;
  /// Made only to read or set access lists and attributes, which a build
  /// that takes only the portable calls does not carry.
  bool lists = false;
};

void PrintTo(const AccessCalls& calls, std::ostream* os) {
  *os << calls.what;
}

/// How each call fails: a failing disk, too little memory, a refusal, and
/// the two ways a file system says it has no such thing.
const std::pair<int, std::string> kErrors[] = {{EIO, "EIO"},
                                               {ENOMEM, "ENOMEM"},
                                               {EPERM, "EPERM"},
                                               {ENOSYS, "ENOSYS"},
                                               {EOPNOTSUPP, "EOPNOTSUPP"}};

class AccessFaultTest : public ::testing::TestWithParam<AccessCalls> {};

TEST_P(AccessFaultTest, EachFailureStopsWithItsMessageOrLeavesTheNewFilesNoWider) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give files other owners";
  }
  if (!haveStrace()) {
    GTEST_FAIL() << "needs strace (Debian package strace) to fail the tool's calls";
  }
  const AccessCalls& calls = GetParam();
  if (calls.lists && !test::kCarriesAccessLists) {
    GTEST_SKIP() << test::kNoListsHere;
  }
  // An emulator takes eight times as long for each run, the sanitizers
  // about four: there, only the calls for the include file, which the other
  // outputs repeat, and only a failure and a file system without the call.
  // The plain build runs every case.
#if defined(__SANITIZE_ADDRESS__)
  const bool reduced = true;
#else
  const bool reduced = test::toolRunsUnderEmulator();
#endif
  // Which calls of each kind there are, counted the way strace counts them
  // when it fails the nth: per call and per thread.
  std::vector<std::pair<std::string, int>> targets;
  std::map<std::string, int> counts;
  bool pastIncludeFile = false;
  std::vector<std::string> traced = calls.calls;
  traced.emplace_back("openat"); // shows where the include file's calls end
  for (const TracedCall& call : traceRun(traced)) {
    const int nth = ++counts[call.name];
    pastIncludeFile = pastIncludeFile || call.line.find(kOutputs[1]) != std::string::npos;
    const bool wanted = !reduced || !pastIncludeFile ||
                        call.line.find('"' + kOutputs[0] + '"') != std::string::npos;
    const bool ofKind =
        std::find(calls.calls.begin(), calls.calls.end(), call.name) != calls.calls.end();
    if (ofKind && wanted && (calls.all || concernsAnOldOutput(call.line))) {
      targets.emplace_back(call.name, nth);
    }
  }
  ASSERT_FALSE(targets.empty()) << "the run made none of these calls";
  int stopped = 0;
  int completed = 0;
  for (const auto& [call, nth] : targets) {
    for (const auto& [error, errorName] : kErrors) {
      if (reduced && error != EIO && error != EOPNOTSUPP) {
        continue;
      }
      OpenToSome set;
      const std::string what = call + " #" + std::to_string(nth) + " failing with " + errorName;
      const std::string listing = test::listing(set.ws.root.path());
      const test::RunResult result = test::runProgram(
          test::kStrace, test::underStrace({"-e", "inject=" + call + ":error=" + errorName +
                                                      ":when=" + std::to_string(nth)},
                                           {set.ws.proj(), set.ws.out()}));
      if (result.status == 0) {
        ++completed;
        EXPECT_EQ(result.out, test::kSuccess) << what;
        EXPECT_NE(test::readFile(set.ws.output("prginc.asm")).find("Prg2"), std::string::npos)
            << what << ": not replaced";
        expectNoWider(effectiveAccess(set.ws.out()), set.access, what);
      } else {
        ++stopped;
        const std::string message = "\nFatal Error: Cannot create " + set.ws.out() + "/";
        const std::string reason = std::string(": ") + std::strerror(error) + ".\n\n";
        EXPECT_EQ(result.status, 1) << what << ": " << result.out << result.err;
        EXPECT_NE(result.out.find(message), std::string::npos) << what << ": " << result.out;
        EXPECT_TRUE(result.out.size() > reason.size() &&
                    result.out.compare(result.out.size() - reason.size(), reason.size(), reason) ==
                        0)
            << what << ": " << result.out;
        EXPECT_EQ(set.contents(), set.files) << what << ": the old set changed";
      }
      EXPECT_EQ(test::listing(set.ws.root.path()), listing) << what << ": a file made or left";
      // The next run is not held up by whatever the failure left.
      const test::RunResult next = set.ws.run();
      EXPECT_EQ(next.status, 0) << what << ", then a run without a fault: " << next.out;
      expectNoWider(effectiveAccess(set.ws.out()), set.access, what + ", then a run");
      if (::testing::Test::HasFailure()) {
        return; // one case's failures tell enough
      }
    }
  }
  RecordProperty("stopped", stopped);
  RecordProperty("completed", completed);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, AccessFaultTest,
    ::testing::Values(
        AccessCalls{"looking at the old file", {"newfstatat", "statx", "fstat"}, false},
        AccessCalls{"opening the old file", {"openat"}, false, true},
        AccessCalls{"listing its attributes", {"listxattr", "flistxattr"}, true, true},
        AccessCalls{"reading its list and attributes", {"getxattr", "fgetxattr"}, true, true},
        AccessCalls{"giving the new file its owner", {"fchown", "fchownat"}, true},
        AccessCalls{"setting the new file's mode", {"fchmod", "fchmodat"}, true},
        AccessCalls{"setting or removing the new file's attributes",
                    {"fsetxattr", "fremovexattr"},
                    true,
                    true}),
    [](const ::testing::TestParamInfo<AccessCalls>& info) {
      std::string name;
      for (const char* c = info.param.what; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)) != 0) {
          name += *c;
        }
      }
      return name;
    });

TEST(OwnershipTest, AListThatCannotBeCarriedLeavesEachPersonNoMoreThanBefore) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give files other owners";
  }
  if (!haveStrace()) {
    GTEST_FAIL() << "needs strace (Debian package strace) to fail the tool's calls";
  }
  if (!test::kCarriesAccessLists) {
    GTEST_SKIP() << test::kNoListsHere;
  }
  // Without the list, permission bits alone must keep out whom it kept out.
  struct Case {
    const char* what;
    std::string acl;
  };
  const Case cases[] = {
      {"others held to the least a named user had: daemon may not read",
       "u:" + std::to_string(kDaemon) + ":-,g::r,m::r,o::r"},
      {"others held to the least a named group had: audio may not read",
       "g:" + std::to_string(kAudioGroup) + ":-,g::r,m::r,o::r"},
      {"the owning group held to the mask: its members only read", "g::rw,m::r,o::-"},
  };
  // Why the list cannot go with the new file: the file system keeps none
  // (run as root), or the runner cannot give the new file the old one's
  // group (run as nobody, the owner, outside that group).
  enum class Way { NoLists, GroupNotKept };
  for (const Way way : {Way::NoLists, Way::GroupNotKept}) {
    const bool asNobody = way == Way::GroupNotKept;
    for (const Case& c : cases) {
      const std::string what =
          std::string(c.what) + (asNobody ? ", the group not kept" : ", no lists kept");
      Workspace ws;
      ws.windowsComparable = false; // owners and lists of POSIX hosts
      ws.root.write("proj/a.asm", "nop\n");
      ASSERT_EQ(ws.run().status, 0);
      ASSERT_EQ(::chmod(ws.root.path().c_str(), 0755), 0);
      const uid_t owner = asNobody ? kNobody : kUser;
      ASSERT_EQ(::chown(ws.out().c_str(), owner, owner), 0);
      std::vector<std::string> arguments = {"-m", c.acl};
      for (const std::string& name : kOutputs) {
        ASSERT_EQ(::chown(ws.output(name).c_str(), owner, kUsersGroup), 0);
        ASSERT_EQ(::chmod(ws.output(name).c_str(), 0664), 0);
        arguments.push_back(ws.output(name));
      }
      setUp("/usr/bin/setfacl", arguments);
      if (::testing::Test::HasFatalFailure()) {
        return;
      }
      ws.root.write("proj/b.asm", "rts\n");
      const auto before = effectiveAccess(ws.out());
      test::RunResult result;
      if (asNobody) {
        const std::string nobody = std::to_string(kNobody);
        result = test::runProgram("/usr/bin/setpriv",
                                  {"--reuid=" + nobody, "--regid=" + nobody, "--clear-groups", "--",
                                   test::toolReachableByAnyone(), ws.proj(), ws.out()});
      } else {
        result = test::runProgram(
            test::kStrace,
            test::underStrace({"-e", "inject=fsetxattr:error=EOPNOTSUPP"}, {ws.proj(), ws.out()}));
      }
      ASSERT_EQ(result.status, 0) << what << ": " << result.out << result.err;
      EXPECT_NE(test::readFile(ws.output("prginc.asm")).find("Prg2"), std::string::npos)
          << what << ": not replaced";
      EXPECT_EQ(attribute(ws.output("prginc.asm"), kAclAttribute), "<none>") << what;
      const auto after = effectiveAccess(ws.out());
      expectNoWider(after, before, what);
      // The owner keeps all it had: narrowing is for the others.
      const std::string ownerWho = asNobody ? "nobody, named in the list" : "the owner";
      for (const std::string& name : kOutputs) {
        const std::string key = ownerWho + " on " + name;
        EXPECT_EQ(after.at(key), before.at(key)) << what << ": " << key;
      }
    }
  }
}

TEST(OwnershipTest, AFileNarrowedDuringTheRunIsReplacedAsNarrowAsItIsThen) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give files other owners";
  }
  if (!haveStrace()) {
    GTEST_FAIL() << "needs strace (Debian package strace) to hold a run";
  }
  OpenToSome set;
  // Held once the commit has begun, before the first old file gets its second name.
  test::RunningProgram held = test::startProgram(
      test::kStrace, test::underStrace({"-e", "inject=linkat:delay_enter=2000000:when=1"},
                                       {set.ws.proj(), set.ws.out()}));
  const std::string journal = set.ws.output("dravenik.commit");
  for (int i = 0; i < 500 && !test::exists(journal); ++i) {
    ::usleep(10'000);
  }
  ASSERT_TRUE(test::exists(journal)) << "the run never got to its commit";
  const std::string source = set.ws.output("prgscr.dat");
  const std::string include = set.ws.output("prginc.asm");
  const std::string names = set.ws.output("prglst.dat");
  ASSERT_EQ(::chmod(source.c_str(), 0600), 0);
  ASSERT_EQ(::chown(source.c_str(), kDaemon, kDaemon), 0);
  if (test::kCarriesAccessLists) {
    // Only the list changes here: the mode stays as it was.
    setUp("/usr/bin/setfacl", {"-m", "u:" + std::to_string(kNobody) + ":r", include});
    setUp("/usr/bin/setfacl", {"-b", names});
  }
  ASSERT_EQ(::chmod(names.c_str(), 0640), 0);
  if (test::kCarriesAccessLists) {
    // A list entry taken away while mode, owner and group stay as they were
    // (-n: the mask, and with it the mode, is not computed again).
    setUp("/usr/bin/setfacl",
          {"-n", "-x", "u:" + std::to_string(kNobody), set.ws.output("prgsrc.asm")});
  }
  std::map<std::string, std::string> narrowed;
  for (const std::string& name : kOutputs) {
    narrowed[name] = ownership(set.ws.output(name));
  }
  const auto access = effectiveAccess(set.ws.out());
  const test::RunResult result = test::finishProgram(held);
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  for (const std::string& name : kOutputs) {
    EXPECT_EQ(ownership(set.ws.output(name)), narrowed[name]) << name;
  }
  EXPECT_NE(test::readFile(include).find("Prg2"), std::string::npos) << "not replaced";
  EXPECT_EQ(effectiveAccess(set.ws.out()), access);
}

/// An old set, and a way the file system answers the calls that read or
/// set access, in which the new files cannot be made surely no wider.
struct AccessEdge {
  const char* what;
  /// Changes the OpenToSome set before the run; none leaves it.
  void (*prepare)(OpenToSome& set);
  /// strace's options that make the file system answer so.
  std::vector<std::string> options;
  int error;
};

TEST(OwnershipTest, AccessThatCannotBeReadOrKeptStopsTheRunAndTheNextRunGoesOn) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give files other owners";
  }
  if (!haveStrace()) {
    GTEST_FAIL() << "needs strace (Debian package strace) to fail the tool's calls";
  }
  if (!test::kCarriesAccessLists) {
    GTEST_SKIP() << test::kNoListsHere;
  }
  // The include file is made first: its list is the first one read.
  const AccessEdge edges[] = {
      {"a list the file shows that then reads as absent",
       nullptr,
       {"-e", "inject=getxattr,fgetxattr:error=ENODATA:when=1"},
       ENODATA},
      {"a list the file shows that the file system will not give",
       nullptr,
       {"-e", "inject=getxattr,fgetxattr:error=EOPNOTSUPP:when=1"},
       EOPNOTSUPP},
      {"no modes and no lists set: the new file would stay as made, wider",
       nullptr,
       {"-e", "inject=fchmod:error=ENOSYS", "-e", "inject=fsetxattr:error=EOPNOTSUPP"},
       ENOSYS},
      {"a list the folder hands down that will not go from the new file",
       [](OpenToSome& set) {
         for (const std::string& name : kOutputs) {
           setUp("/usr/bin/setfacl", {"-b", set.ws.output(name)});
           ASSERT_EQ(::chmod(set.ws.output(name).c_str(), 0640), 0);
         }
         setUp("/usr/bin/setfacl", {"-d", "-m", "u:daemon:rwx,g::rwx,o::rwx", set.ws.out()});
       },
       {"-e", "inject=fremovexattr:error=EOPNOTSUPP"},
       EOPNOTSUPP},
  };
  for (const AccessEdge& edge : edges) {
    OpenToSome set;
    if (edge.prepare != nullptr) {
      edge.prepare(set);
      if (::testing::Test::HasFatalFailure()) {
        return;
      }
      set.access = effectiveAccess(set.ws.out());
      set.files = set.contents();
    }
    const std::string listing = test::listing(set.ws.root.path());
    const test::RunResult result = test::runProgram(
        test::kStrace, test::underStrace(edge.options, {set.ws.proj(), set.ws.out()}));
    EXPECT_EQ(result.status, 1) << edge.what << ": " << result.out << result.err;
    EXPECT_NE(result.out.find("\nFatal Error: Cannot create " + set.ws.output("prginc.asm") + ": " +
                              std::strerror(edge.error) + ".\n\n"),
              std::string::npos)
        << edge.what << ": " << result.out;
    EXPECT_EQ(set.contents(), set.files) << edge.what << ": the old set changed";
    EXPECT_EQ(test::listing(set.ws.root.path()), listing) << edge.what << ": a file made or left";
    const test::RunResult next = set.ws.run();
    EXPECT_EQ(next.status, 0) << edge.what << ", then a run without a fault: " << next.out;
    EXPECT_NE(test::readFile(set.ws.output("prginc.asm")).find("Prg2"), std::string::npos)
        << edge.what << ", then a run: not replaced";
    expectNoWider(effectiveAccess(set.ws.out()), set.access,
                  std::string(edge.what) + ", then a run");
  }
}

/// A narrowing of the include file that a test makes while a run goes on.
struct Narrowing {
  const char* what;
  void (*make)(const std::string& path);
};

TEST(OwnershipTest, AFileNarrowedJustBeforeItsRenameIsReplacedAsNarrow) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give files other owners";
  }
  if (!haveStrace()) {
    GTEST_FAIL() << "needs strace (Debian package strace) to hold a run";
  }
  const Narrowing narrowings[] = {
      {"chmod 600", [](const std::string& path) { ASSERT_EQ(::chmod(path.c_str(), 0600), 0); }},
      {"a list entry taken away, the mode as it was",
       [](const std::string& path) {
         setUp("/usr/bin/setfacl", {"-n", "-x", "u:" + std::to_string(kNobody), path});
       }},
  };
  for (const Narrowing& narrowing : narrowings) {
    if (narrowing.what != std::string("chmod 600") && !test::kCarriesAccessLists) {
      continue; // kNoListsHere
    }
    OpenToSome set;
    // Held on entering the include file's rename, the fourth (renameat2
    // where the system has no renameat, as on AArch64): its access was
    // looked at just before.
    test::RunningProgram held = test::startProgram(
        test::kStrace,
        test::underStrace({"-e", "inject=renameat,renameat2:delay_enter=2000000:when=4"},
                          {set.ws.proj(), set.ws.out()}));
    const std::string names = set.ws.output("prglst.dat");
    for (int i = 0; i < 500 && test::readFile(names).find("b.asm") == std::string::npos; ++i) {
      ::usleep(10'000);
    }
    ASSERT_NE(test::readFile(names).find("b.asm"), std::string::npos)
        << narrowing.what << ": the run never got to its third rename";
    ::usleep(300'000); // the include file's look, then the held rename
    const std::string include = set.ws.output("prginc.asm");
    ASSERT_EQ(test::readFile(include).find("Prg2"), std::string::npos)
        << narrowing.what << ": the include file was replaced before the narrowing";
    narrowing.make(include);
    if (::testing::Test::HasFatalFailure()) {
      return;
    }
    const std::string narrowed = ownership(include);
    const auto access = effectiveAccess(set.ws.out());
    const test::RunResult result = test::finishProgram(held);
    ASSERT_EQ(result.status, 0) << narrowing.what << ": " << result.out << result.err;
    EXPECT_NE(test::readFile(include).find("Prg2"), std::string::npos)
        << narrowing.what << ": not replaced";
    EXPECT_EQ(ownership(include), narrowed) << narrowing.what;
    EXPECT_EQ(effectiveAccess(set.ws.out()), access) << narrowing.what;
    const test::RunResult next = set.ws.run();
    EXPECT_EQ(next.status, 0) << narrowing.what << ", the next run: " << next.out;
    EXPECT_EQ(ownership(include), narrowed) << narrowing.what << ", the next run";
  }
}

TEST(OwnershipTest, AFileSystemThatSetsNoModesOrOwnersStillGetsItsFilesReplaced) {
  if (!haveStrace()) {
    GTEST_FAIL() << "needs strace (Debian package strace) to fail the tool's calls";
  }
  // FAT through FUSE answers ENOSYS; others EOPNOTSUPP.
  for (const char* error : {"ENOSYS", "EOPNOTSUPP"}) {
    Workspace ws;
    ws.windowsComparable = false;
    const std::vector<std::string> options = {"-e",
                                              std::string("inject=fchmod,fchown:error=") + error};
    for (int run = 1; run <= 3; ++run) {
      ws.root.write("proj/" + test::programName(run), "nop\n");
      const test::RunResult result =
          test::runProgram(test::kStrace, test::underStrace(options, {ws.proj(), ws.out()}));
      EXPECT_EQ(result.status, 0) << error << ", run " << run << ": " << result.out;
      EXPECT_NE(test::readFile(ws.output("prginc.asm")).find("Prg" + std::to_string(run)),
                std::string::npos)
          << error << ", run " << run << ": not replaced";
      if (run == 1) {
        // A file that is narrower than the default stays no wider.
        ASSERT_EQ(::chmod(ws.output("prglst.dat").c_str(), 0600), 0);
      }
    }
    struct stat info {};
    ASSERT_EQ(::stat(ws.output("prglst.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U) << error;
  }
}

} // namespace
} // namespace dravenik
