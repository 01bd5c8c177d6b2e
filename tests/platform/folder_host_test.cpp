// The POSIX host's commit primitives, against the same contract as the
// fake folder that the commit's own tests run on, and what only a real
// kernel shows.

#include "platform/host_contract.h"
#include "platform/posix/folder_host.h"
#include "support/fake_folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dravenik {
namespace {

/// The folder of dir, open as the output folder holds it.
class OpenFolder {
public:
  explicit OpenFolder(const test::TempDir& dir)
      : fd_(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
  }
  ~OpenFolder() { ::close(fd_); }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  int fd() const { return fd_; }

private:
  int fd_;
};

/// A fresh temporary folder with the POSIX host on it, for the contract.
class PosixFolder {
public:
  using Host = platform::posix::FolderHost;
  PosixFolder() : open_(dir_), host_(open_.fd()) {}
  Host& host() { return host_; }
  void write(const std::string& name, const std::string& text) { dir_.write(name, text); }
  std::optional<std::string> read(const std::string& name) {
    struct stat info {};
    if (::lstat(dir_.at(name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      return std::nullopt;
    }
    return test::readFile(dir_.at(name));
  }
  void makeFolder(const std::string& name) { dir_.makeDir(name); }
  void makeReadOnly(const std::string& name) { ::chmod(dir_.at(name).c_str(), 0444); }
  bool isReadOnly(const std::string& name) {
    struct stat info {};
    return ::stat(dir_.at(name).c_str(), &info) == 0 && (info.st_mode & 0222) == 0;
  }
  bool makeLink(const std::string& name, const std::string& target) {
    dir_.link(name, dir_.at(target));
    return true;
  }

private:
  test::TempDir dir_;
  OpenFolder open_;
  Host host_;
};

/// The fake folder that the commit's own tests run on, for the contract.
class FakeFolderFixture {
public:
  using Host = test::FakeFolder;
  Host& host() { return fake_; }
  void write(const std::string& name, const std::string& text) { fake_.put(name, text); }
  std::optional<std::string> read(const std::string& name) {
    const test::FakeFolder::Node* node = fake_.at(name);
    if (node == nullptr || node->kind != platform::EntryKind::File) {
      return std::nullopt;
    }
    return node->bytes;
  }
  void makeFolder(const std::string& name) {
    fake_.put(name, "").kind = platform::EntryKind::Folder;
  }
  void makeReadOnly(const std::string& name) { readOnly(name) = true; }
  bool isReadOnly(const std::string& name) { return readOnly(name); }
  bool makeLink(const std::string& /*name*/, const std::string& /*target*/) { return false; }

private:
  bool& readOnly(const std::string& name) { return fake_.at(name)->readOnly; }
  test::FakeFolder fake_;
};

/// Runs every check of the contract, each on a fresh folder.
template <test::contract::HostFolder Folder> void checkContract() {
  using namespace test::contract;
  for (void (*check)(Folder&) :
       {&lookTellsWhatStandsAtAName<Folder>, &aSecondNameKeepsTheFirst<Folder>,
        &aReplaceTakesTheNameOfAnyFile<Folder>, &aMarkerIsNeverMadeOverAnything<Folder>,
        &removingTakesAwayOnlyTheName<Folder>, &movingAsideNeverGoesOverAName<Folder>,
        &theJournalIsDoneNeverOverAName<Folder>}) {
    Folder folder;
    check(folder);
  }
}

TEST(FolderHostTest, TheFakeAndThePosixHostKeepOneContract) {
  checkContract<FakeFolderFixture>();
  checkContract<PosixFolder>();
}

TEST(FolderHostTest, NothingIsMadeOrMovedThroughALink) {
  test::TempDir dir;
  dir.makeDir("elsewhere");
  dir.link("marker", dir.at("elsewhere/made"));
  OpenFolder folder(dir);
  platform::posix::FolderHost host(folder.fd());
  EXPECT_EQ(host.makeMarker("marker"), EEXIST);
  EXPECT_EQ(host.beginJournal("marker"), EEXIST);
  EXPECT_FALSE(test::exists(dir.at("elsewhere/made")));
  platform::Entry entry;
  ASSERT_EQ(host.look("marker", entry), 0);
  EXPECT_EQ(entry.kind, platform::EntryKind::Other);
  // A link at an output name is saved as itself.
  ASSERT_EQ(host.secondName("marker", "saved"), 0);
  struct stat info {};
  ASSERT_EQ(::lstat(dir.at("saved").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST(FolderHostTest, AReplacedNameIsNeverMissing) {
  test::TempDir dir;
  dir.write("name", "first");
  OpenFolder folder(dir);
  platform::posix::FolderHost host(folder.fd());
  std::atomic<bool> replacing{true};
  std::atomic<int> missing{0};
  std::thread watcher([&] {
    struct stat info {};
    while (replacing) {
      if (::fstatat(folder.fd(), "name", &info, AT_SYMLINK_NOFOLLOW) != 0) {
        ++missing;
      }
    }
  });
  constexpr int kReplaces = 2000;
  int failures = 0;
  for (int i = 0; i < kReplaces; ++i) {
    dir.write("new", "next");
    failures += host.replace("new", "name") != 0 ? 1 : 0;
  }
  replacing = false;
  watcher.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(missing, 0);
}

/// How the folder's sticky bit and owners bear on a look by user at
/// another user's entry.
struct StickyCase {
  const char* what;
  mode_t folderMode;
  uid_t folderOwner;
  uid_t looker;
  bool pinned;
};

TEST(FolderHostTest, InAStickyFolderOnlyItsOwnerTheFoldersAndRootMayMoveAnEntry) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to look as other users";
  }
  constexpr uid_t kOwner = 1000;
  constexpr uid_t kOther = 65534;
  const StickyCase cases[] = {
      {"another user, sticky folder", 01777, 0, kOther, true},
      {"the entry's owner, sticky folder", 01777, 0, kOwner, false},
      {"the folder's owner, sticky folder", 01777, kOther, kOther, false},
      {"root, sticky folder", 01777, kOwner + 1, 0, false},
      {"another user, folder without the sticky bit", 0777, 0, kOther, false},
  };
  for (const StickyCase& c : cases) {
    test::TempDir dir;
    dir.write("theirs", "x");
    ASSERT_EQ(::chown(dir.at("theirs").c_str(), kOwner, kOwner), 0);
    ASSERT_EQ(::chown(dir.path().c_str(), c.folderOwner, c.folderOwner), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), c.folderMode), 0);
    OpenFolder folder(dir);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(c.looker) != 0 || ::setuid(c.looker) != 0) {
        ::_exit(2);
      }
      platform::posix::FolderHost host(folder.fd());
      platform::Entry entry;
      ::_exit(host.look("theirs", entry) != 0 ? 3 : entry.pinned ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << c.what << ": " << status;
    EXPECT_EQ(WEXITSTATUS(status) == 1, c.pinned) << c.what;
  }
}

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kAuditArch = 0; // not set up here: the checks skip
#endif

/// Makes this process's renameat2 with flags fail with renameError, as on
/// a kernel or file system without it, and, where linkError is not 0, its
/// hard links fail with linkError, as on a file system without them. A
/// renameat2 without flags (a plain rename on some processors) still works.
bool failCalls(int renameError, int linkError) {
  if (kAuditArch == 0) {
    return false;
  }
  const auto ret = [](unsigned value) { return sock_filter BPF_STMT(BPF_RET | BPF_K, value); };
  const auto failWith = [&](int error) {
    return ret(SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA));
  };
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      ret(SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 4),
      // The flags, the fifth argument: its low word, which holds them all.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
      ret(SECCOMP_RET_ALLOW),
      failWith(renameError),
  };
  if (linkError != 0) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 0, 1));
    filter.push_back(failWith(linkError));
#ifdef __NR_link
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_link, 0, 1));
    filter.push_back(failWith(linkError));
#endif
  }
  filter.push_back(ret(SECCOMP_RET_ALLOW));
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

/// Runs checks in a child process whose calls fail as failCalls() says;
/// the child's failures are reported there and fail the test here.
/// False when such a filter cannot be set here (under an emulator, say).
bool runFailingCalls(int renameError, int linkError, void (*checks)()) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (!failCalls(renameError, linkError)) {
      ::_exit(2);
    }
    checks();
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  EXPECT_GT(child, 0);
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) {
    return false;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "renameat2 failing with " << renameError << ", links with " << linkError << ", status "
      << status << ": the checks failed (see above)";
  return true;
}

/// A commit over a folder with an old set and a new one staged; returns
/// the commit's result, and what stands at each output after it.
int commitOver(test::TempDir& dir, std::vector<std::string>& after) {
  const std::vector<std::string> names(platform::commit::kOrder.begin(),
                                       platform::commit::kOrder.end());
  for (const std::string& name : names) {
    dir.write(name, "old " + name);
    dir.write(platform::commit::withSuffix(name, kStagingSuffix), "new " + name);
  }
  OpenFolder folder(dir);
  platform::posix::FolderHost host(folder.fd());
  std::string failed;
  const int error = platform::commitFiles(host, names, failed);
  after.clear();
  for (const std::string& name : names) {
    after.push_back(test::readFile(dir.at(name)));
  }
  return error;
}

TEST(FolderHostTest, WithoutRenameat2AMoveStillNeverGoesOverAName) {
  // FUSE file systems answer EINVAL, older kernels ENOSYS.
  for (const int error : {EINVAL, ENOSYS}) {
    const bool ran = runFailingCalls(error, 0, [] {
      {
        test::TempDir dir;
        OpenFolder folder(dir);
        platform::posix::FolderHost host(folder.fd());
        dir.write("probe", "");
        ASSERT_EQ(::renameat2(folder.fd(), "probe", folder.fd(), "free", RENAME_NOREPLACE), -1);
      }
      checkContract<PosixFolder>();
      test::TempDir dir;
      std::vector<std::string> after;
      EXPECT_EQ(commitOver(dir, after), 0);
      for (const std::string& bytes : after) {
        EXPECT_EQ(bytes.substr(0, 4), "new ") << bytes;
      }
      EXPECT_EQ(test::listing(dir.path()).find("dravenik"), std::string::npos)
          << test::listing(dir.path());
    });
    if (!ran) {
      GTEST_SKIP() << "no seccomp filter can be set here to fail renameat2";
    }
  }
}

TEST(FolderHostTest, WithoutRenameat2OrHardLinksAMoveFailsAndMovesNothing) {
  // FAT answers EPERM for a link, some FUSE file systems EOPNOTSUPP.
  for (const int error : {EPERM, EOPNOTSUPP}) {
    const bool ran = runFailingCalls(EINVAL, error, [] {
      test::TempDir dir;
      OpenFolder folder(dir);
      platform::posix::FolderHost host(folder.fd());
      dir.write("first", "first bytes");
      dir.write("taken", "somebody's");
      EXPECT_NE(host.moveAside("first", "free"), 0);
      EXPECT_NE(host.moveAside("first", "taken"), 0);
      EXPECT_EQ(test::readFile(dir.at("first")), "first bytes");
      EXPECT_EQ(test::readFile(dir.at("taken")), "somebody's");
      EXPECT_FALSE(test::exists(dir.at("free")));
      // A commit whose old files get no second name either stops, the old set kept.
      test::TempDir out;
      std::vector<std::string> after;
      EXPECT_NE(commitOver(out, after), 0);
      for (const std::string& bytes : after) {
        EXPECT_EQ(bytes.substr(0, 4), "old ") << bytes;
      }
      const std::string left = test::listing(out.path());
      EXPECT_EQ(left.find(std::string(kSavedSuffix)), std::string::npos) << left;
      EXPECT_EQ(left.find(std::string(kCommitJournalName)), std::string::npos) << left;
    });
    if (!ran) {
      GTEST_SKIP() << "no seccomp filter can be set here to fail renameat2";
    }
  }
}

} // namespace
} // namespace dravenik
