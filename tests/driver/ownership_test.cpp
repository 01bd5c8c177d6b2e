// A replaced file keeps what its owner gave it: owner and group, permission
// bits, access control list and extended attributes, and never becomes
// readable by anyone who could not read the old one.

#include "support/workspace.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace dravenik {
namespace {

using test::Workspace;

constexpr uid_t kUser = 1000;
constexpr uid_t kNobody = 65534;
constexpr gid_t kUsersGroup = 100;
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
  /// Who runs the tool: setpriv's options, or none for the test's own user (root).
  std::vector<std::string> as;
  /// The new file's settings; empty when they are the old file's.
  std::string expected;
};

TEST(OwnershipTest, AReplacedFileKeepsWhatItsOwnerGaveItAndNeverMore) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give files other owners";
  }
  const std::string nobody = std::to_string(kNobody);
  const std::vector<std::string> asNobody = {"--reuid=" + nobody, "--regid=" + nobody};
  std::vector<std::string> asNobodyInUsers = asNobody;
  asNobodyInUsers.push_back("--groups=" + std::to_string(kUsersGroup));
  std::vector<std::string> asNobodyAlone = asNobody;
  asNobodyAlone.push_back("--clear-groups");

  const OwnerCase cases[] = {
      {"an access control list with a named user",
       [](const std::string& path) {
         ::chmod(path.c_str(), 0640);
         setUp("/usr/bin/setfacl", {"-m", "u:nobody:r,g::-,m::r", path});
       },
       {},
       ""},
      {"an extended attribute",
       [](const std::string& path) {
         ASSERT_EQ(::setxattr(path.c_str(), kNoteAttribute, "kept", 4, 0), 0);
       },
       {},
       ""},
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
  };
  for (const OwnerCase& c : cases) {
    Workspace ws;
    ws.windowsComparable = false; // owners and lists of POSIX hosts
    ws.root.write("proj/a.asm", "nop\n");
    ASSERT_EQ(ws.run().status, 0);
    ASSERT_EQ(::chmod(ws.root.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(ws.out().c_str(), kNobody, kNobody), 0);
    ws.root.write("proj/b.asm", "rts\n");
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
      std::vector<std::string> command = c.as;
      command.insert(command.end(), {"--", test::toolReachableByAnyone(), ws.proj(), ws.out()});
      result = test::runProgram("/usr/bin/setpriv", command);
    }
    ASSERT_EQ(result.status, 0) << c.what << ": " << result.out;
    EXPECT_NE(test::readFile(path).find("Prg2"), std::string::npos) << c.what << ": not replaced";
    EXPECT_EQ(ownership(path), c.expected.empty() ? before : c.expected) << c.what;
  }
}

} // namespace
} // namespace dravenik
