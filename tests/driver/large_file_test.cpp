// Sizes and dates past 32 bits: an old output or a program past 2 GiB and
// files dated after 2038. Every build, 32-bit ones included, must list, read
// and replace them exactly as the 64-bit build does. The large files are
// sparse, so that they cost no disk to make.

#include "support/workspace.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dravenik {
namespace {

using test::kSuccess;
using test::Workspace;

const std::vector<std::string> kOutputs = {"prginc.asm", "prglst.dat", "prgsrc.asm", "prgscr.dat"};
const std::string kListing = "prginc.asm\nprglst.dat\nprgscr.dat\nprgsrc.asm\n";
const std::string kProgram = "move.w d0,d1\r\nrts\r\n";
/// Past what a signed 32-bit size holds, and past 2^31 + 2^30 for good measure.
constexpr off_t kThreeGibibytes = off_t{3} << 30;
/// 2040-01-01 00:00:00 UTC: past what a signed 32-bit time holds.
constexpr std::time_t kAfter2038 = 2208988800;

/// The four outputs in ws's output folder, by name.
std::map<std::string, std::string> outputsOf(const Workspace& ws) {
  std::map<std::string, std::string> files;
  for (const std::string& name : kOutputs) {
    files[name] = test::readFile(ws.output(name));
  }
  return files;
}

/// What a run on a project of the one program kProgram writes.
std::map<std::string, std::string> referenceOutputs() {
  Workspace reference;
  reference.root.write("proj/a.asm", kProgram);
  EXPECT_EQ(reference.run().status, 0);
  return outputsOf(reference);
}

void setTimes(const std::string& path, std::time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(LargeFileTest, ReplacesAnOldOutputOfThreeGibibytes) {
  const auto expected = referenceOutputs();
  for (const std::string& large : kOutputs) {
    Workspace ws;
    ws.windowsComparable = false; // its copy would write the 3 GiB out for real
    ws.root.write("proj/a.asm", kProgram);
    for (const std::string& name : kOutputs) {
      ws.root.write("out/" + name, "stale " + name);
    }
    ASSERT_EQ(::truncate(ws.output(large).c_str(), kThreeGibibytes), 0);
    const test::RunResult result = ws.run();
    EXPECT_EQ(result.status, 0) << large;
    EXPECT_EQ(result.out, kSuccess) << large;
    EXPECT_EQ(outputsOf(ws), expected) << large;
    EXPECT_EQ(test::listing(ws.out()), kListing) << large;
  }
}

TEST(LargeFileTest, ReadsAProgramOfThreeGibibytesUpToItsEndOfText) {
  // The text ends at its Ctrl-Z, but the file goes on to 3 GiB, a size that
  // 32 bits cannot hold: the file is found, opened and read all the same.
  const auto expected = referenceOutputs();
  Workspace ws;
  ws.windowsComparable = false; // its copy would write the 3 GiB out for real
  ws.root.write("proj/a.asm", kProgram + "\x1a");
  ASSERT_EQ(::truncate(ws.root.at("proj/a.asm").c_str(), kThreeGibibytes), 0);
  const test::RunResult result = ws.run();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kSuccess);
  EXPECT_EQ(outputsOf(ws), expected);
}

TEST(LargeFileTest, ListsReadsAndReplacesFilesDatedAfter2038) {
  const auto expected = referenceOutputs();
  Workspace ws;
  ws.root.write("proj/a.asm", kProgram);
  for (const std::string& name : kOutputs) {
    ws.root.write("out/" + name, "stale " + name);
    setTimes(ws.output(name), kAfter2038);
  }
  for (const char* path : {"proj/a.asm", "proj", "out"}) {
    setTimes(ws.root.at(path), kAfter2038);
  }
  const test::RunResult result = ws.run();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kSuccess);
  EXPECT_EQ(outputsOf(ws), expected);
  EXPECT_EQ(test::listing(ws.out()), kListing);
}

} // namespace
} // namespace dravenik
