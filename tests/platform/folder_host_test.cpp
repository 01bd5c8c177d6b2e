// The POSIX host's commit primitives, against the same contract as the
// fake folder that the commit's own tests run on, and what only a real
// kernel shows.

#include "platform/host_contract.h"
#include "platform/posix/folder_host.h"
#include "support/fake_folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

} // namespace
} // namespace dravenik
