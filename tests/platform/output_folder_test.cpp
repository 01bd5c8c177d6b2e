/*
 * Checks that an OutputFolder stages every file written through a TextFileWriter and changes the
 * real folder only at commit. The helpers write a staged file and list the folder's entries. Each
 * test sets up a temporary folder, opens an OutputFolder on it, and writes new files. It then
 * checks what stands on disk before and after a commit, when there is no commit, and when a commit
 * fails. Other tests cover the permission bits a commit leaves, the rule that only one run may
 * hold a folder, and how open clears files a killed run left behind.
 */
#include "platform/output_folder.h"
#include "platform/text_file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace dravenik::platform {
namespace {

/// Writes bytes into the new file for name.
void make(OutputFolder& folder, const std::string& name, std::string_view bytes) {
  TextFileWriter file;
  // An ASSERT here ends only this helper, so a failed open or close is reported but the calling
  // test goes on.
  ASSERT_EQ(file.open(folder, name), 0) << name;
  file.writeBytes(bytes);
  ASSERT_EQ(file.close(), 0) << name;
}

/// The names of the folder's entries, sorted.
std::string listing(const test::TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  // Sorting makes the result independent of directory order, and each name carries a trailing
  // space, so two files read "a b ".
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& name : names) {
    joined += name + " ";
  }
  return joined;
}

TEST(OutputFolderTest, ChangesNothingBeforeTheCommitThenEverythingAtOnce) {
  test::TempDir dir;
  dir.write("prginc.asm", "old include");
  dir.write("prgscr.dat", "old text");
  {
    OutputFolder folder;
    ASSERT_EQ(folder.open(dir.path()), 0);
    make(folder, "prginc.asm", "new include");
    make(folder, "prgscr.dat", "new text");
    // Before the commit the real names still hold the old bytes, yet openNew reads the staged new
    // file.
    EXPECT_EQ(test::readFile(dir.at("prginc.asm")), "old include");
    EXPECT_EQ(test::readFile(dir.at("prgscr.dat")), "old text");
    TextFileReader reader;
    ASSERT_EQ(reader.openNew(folder, "prginc.asm"), 0);
    const std::span<char> text = reader.read();
    EXPECT_EQ(std::string(text.data(), text.size()), "new include");
    ASSERT_EQ(folder.commit(), 0);
  }
  EXPECT_EQ(test::readFile(dir.at("prginc.asm")), "new include");
  EXPECT_EQ(test::readFile(dir.at("prgscr.dat")), "new text");
  // Once committed and destroyed, the folder shows only the two names, with no staged or saved
  // files left.
  EXPECT_EQ(listing(dir), "prginc.asm prgscr.dat ");
}

TEST(OutputFolderTest, LeavesTheFolderAsItWasWhenNotCommitted) {
  test::TempDir dir;
  dir.write("prginc.asm", "old include");
  {
    OutputFolder folder;
    ASSERT_EQ(folder.open(dir.path()), 0);
    make(folder, "prginc.asm", "new include");
    // prglst.dat has no old file, yet without a commit it too must vanish.
    make(folder, "prglst.dat", "new list");
  }
  EXPECT_EQ(test::readFile(dir.at("prginc.asm")), "old include");
  EXPECT_EQ(listing(dir), "prginc.asm ");
}

TEST(OutputFolderTest, MovesNoneWhenOneCannotTakeItsPlace) {
  test::TempDir dir;
  dir.write("prginc.asm", "old include");
  dir.makeDir("prgsrc.asm");
  OutputFolder folder;
  ASSERT_EQ(folder.open(dir.path()), 0);
  make(folder, "prginc.asm", "new include");
  make(folder, "prgsrc.asm", "new table");
  // prgsrc.asm is a folder, so the commit fails there, and prginc.asm, though replaceable, keeps
  // its old bytes.
  EXPECT_EQ(folder.commit(), EISDIR);
  EXPECT_EQ(folder.failedEntry(), "prgsrc.asm");
  folder.discard();
  EXPECT_EQ(test::readFile(dir.at("prginc.asm")), "old include");
  EXPECT_EQ(listing(dir), "prginc.asm prgsrc.asm ");
}

TEST(OutputFolderTest, KeepsTheReplacedFilesPermissionBits) {
  test::TempDir dir;
  dir.write("prginc.asm", "old");
  ASSERT_EQ(::chmod(dir.at("prginc.asm").c_str(), 0640), 0);
  OutputFolder folder;
  ASSERT_EQ(folder.open(dir.path()), 0);
  make(folder, "prginc.asm", "new");
  make(folder, "prglst.dat", "new");
  ASSERT_EQ(folder.commit(), 0);
  struct stat replaced {};
  struct stat fresh {};
  ASSERT_EQ(::stat(dir.at("prginc.asm").c_str(), &replaced), 0);
  ASSERT_EQ(::stat(dir.at("prglst.dat").c_str(), &fresh), 0);
  EXPECT_EQ(replaced.st_mode & 07777, 0640u);
  // umask can only be read by setting it, so it is set to 0 and restored; with mask 022 the fresh
  // file expects 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(fresh.st_mode & 07777, 0666u & ~mask);
}

TEST(OutputFolderTest, IsTakenByOneRunAtATimeAndClearsWhatAKilledRunLeft) {
  test::TempDir dir;
  dir.write("prgscr.dat.dravenik-new", "left by a killed run");
  OutputFolder first;
  ASSERT_EQ(first.open(dir.path()), 0);
  // Opening already removed the staged file a killed run left.
  EXPECT_EQ(listing(dir), "");
  OutputFolder second;
  EXPECT_EQ(second.open(dir.path()), kErrorDirectoryInUse);
  // The path string differs, but it names the same folder.
  EXPECT_TRUE(first.isSameAs(dir.path() + "/."));
  EXPECT_FALSE(first.isSameAs(dir.at("missing")));
  OutputFolder missing;
  EXPECT_EQ(missing.open(dir.at("missing")), ENOENT);
}

} // namespace
} // namespace dravenik::platform
