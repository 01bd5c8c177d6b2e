/*
 * Opens a writer on one fixed-name file inside a fresh temporary folder; bytes() closes that
 * writer, commits the folder, then reads back the file's bytes.
 */
#include "support/written_file.h"

#include <gtest/gtest.h>

namespace dravenik::test {

namespace {
constexpr const char* kName = "written.dat";
}

WrittenFile::WrittenFile(std::size_t bufferSize) : writer_(bufferSize) {
  EXPECT_EQ(folder_.open(dir_.path()), 0);
  EXPECT_EQ(writer_.open(folder_, kName), 0);
}

std::string WrittenFile::bytes() {
  EXPECT_EQ(writer_.close(), 0);
  EXPECT_EQ(folder_.commit(), 0) << folder_.failedEntry();
  return readFile(dir_.at(kName));
}

} // namespace dravenik::test
