// The POSIX host's commit primitives, against the same contract as the
// fake folder that the commit's own tests run on, and what only a real
// kernel shows.

#include "platform/posix/folder_host.h"
#include "support/fake_folder.h"
#include "support/host_contract.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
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

TEST(FolderHostTest, TheFakeAndThePosixHostKeepOneContract) {
  test::FakeFolder fake;
  test::checkHostContract(fake);

  test::TempDir dir;
  OpenFolder folder(dir);
  platform::posix::FolderHost host(folder.fd());
  test::checkHostContract(host);
  EXPECT_EQ(test::listing(dir.path()), "");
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

} // namespace
} // namespace dravenik
