/*
 * Checks which names count as project files, how names are ordered for a search, which names hold
 * the separator byte 0x80 or a line break, and what a DirectorySearch delivers from a real
 * temporary folder. Each search is drained through next(). The optional second constructor
 * argument slips a name not yet on disk into the order. holdsGeneratedFiles looks for a full set
 * of four exact names.
 */
#include "scan/directory_search.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace dravenik {
namespace {

using namespace std::string_literals;

// Drains the search: next() fills name until it returns false, so a search that finds nothing
// gives an empty vector.
std::vector<std::string> searchAll(const std::string& directory) {
  DirectorySearch search(directory);
  std::vector<std::string> names;
  std::string name;
  while (search.next(name)) {
    names.push_back(name);
  }
  return names;
}

TEST(ProjectFileNameTest, MatchesTheSuffixWithoutRegardToCase) {
  // The suffix in any case is enough, even with nothing before it, and the bytes before it need
  // not be ASCII.
  for (const char* name : {"main.asm", "DEMO.ASM", "x.AsM", ".asm", "a b'c.asm", "\x80\xff.asm"}) {
    EXPECT_TRUE(isProjectFileName(name)) << name;
  }
  for (const char* name : {"notes.txt", "a.asmx", "a.as", "asm", "a.asm~", "a.asm ", "a_asm", ""}) {
    EXPECT_FALSE(isProjectFileName(name)) << name;
  }
}

TEST(SearchOrderTest, FoldsAsciiCaseThenBreaksTiesByRawBytes) {
  // Where one name begins the other, the shorter comes first, in either
  // case: b.asm before b.asm.asm, B.asm before b.ASM.asm.
  std::vector<std::string> names = {"b.asm.asm", "b.asm",  "a.asm",   "a_b.asm",
                                    "\xe9.asm",  "A.asm",  "aab.asm", "B.asm",
                                    "b.ASM.asm", "a1.asm", "Z.asm",   "Z.asmZ.asm"};
  std::sort(names.begin(), names.end(), searchOrderLess);
  // Traced: a.asm comes before a1.asm because '.' (0x2E) is below '1' (0x31). a1 comes before aab
  // because '1' is below the folded 'A' (0x41). aab comes before a_b because 'A' is below '_'
  // (0x5F). A.asm comes before a.asm on the raw tie-break, 0x41 below 0x61. The 0xE9 byte sorts
  // after every folded ASCII byte.
  const std::vector<std::string> expected = {"A.asm",     "a.asm", "a1.asm",     "aab.asm",
                                             "a_b.asm",   "B.asm", "b.asm",      "b.ASM.asm",
                                             "b.asm.asm", "Z.asm", "Z.asmZ.asm", "\xe9.asm"};
  EXPECT_EQ(names, expected);
  // std::sort needs a strict weak order, so no name may sort before itself.
  for (const std::string& name : names) {
    EXPECT_FALSE(searchOrderLess(name, name)) << name;
  }
  for (const auto& [shorter, longer] :
       {std::pair{"b.asm", "b.asm.asm"}, {"B.asm", "b.ASM.asm"}, {"b.ASM.asm", "b.asm.asm.asm"}}) {
    EXPECT_TRUE(searchOrderLess(shorter, longer)) << shorter << " before " << longer;
    EXPECT_FALSE(searchOrderLess(longer, shorter)) << longer << " after " << shorter;
  }
}

TEST(SearchOrderTest, PutsLettersOfEitherCaseBeforeThePunctuationAfterUpperCaseZ) {
  // Upper-cased, z and Z are 0x5A: below [ \ ] ^ _ (0x5B-0x5F) and the
  // backtick (0x60), although a raw lower-case z (0x7A) would sort after them.
  for (const char* punctuation : {"[", "\\", "]", "^", "_", "`"}) {
    for (const char* letter : {"z", "Z"}) {
      const std::string before = std::string("a") + letter + ".asm";
      const std::string after = std::string("a") + punctuation + ".asm";
      EXPECT_TRUE(searchOrderLess(before, after)) << before << " before " << after;
      EXPECT_FALSE(searchOrderLess(after, before)) << after << " after " << before;
    }
  }
}

TEST(ProjectFileNameTest, FindsTheNameListsSeparatorAnywhereInAName) {
  // The byte 0x80 counts wherever it stands, even after another high byte or alone; the nearby
  // bytes 0x81 and 0xff do not.
  for (const char* name : {"\x80.asm", "\xd1\x80.asm", "a.asm\x80", "\xc3\x80"}) {
    EXPECT_TRUE(holdsLineMark(name)) << name;
  }
  for (const char* name : {"a.asm", "\x81\xff.asm", "\xd1\x81.asm"}) {
    EXPECT_FALSE(holdsLineMark(name)) << name;
  }
}

TEST(DirectorySearchTest, DeliversEveryMatchingEntryInSearchOrder) {
  test::TempDir dir;
  dir.write("main.asm", "");
  dir.write("DEMO.ASM", "");
  dir.write(".hidden.asm", "");
  dir.write("notes.txt", "");
  dir.write("main.asmx", "");
  dir.makeDir("old.asm");
  dir.link("dangling.asm", dir.at("nowhere"));
  // A folder and a link to nothing match like files, and a leading dot hides nothing. .hidden
  // sorts first because '.' is below any letter, and DANGLING sorts before DEMO.ASM because 'A' is
  // below 'E'.
  const std::vector<std::string> expected = {".hidden.asm", "dangling.asm", "DEMO.ASM", "main.asm",
                                             "old.asm"};
  EXPECT_EQ(searchAll(dir.path()), expected);
  EXPECT_EQ(searchAll(dir.path() + "/"), expected); // a trailing separator is harmless
}

TEST(DirectorySearchTest, FindsNothingWhereThereIsNoDirectory) {
  test::TempDir dir;
  dir.write("file.asm", "");
  // A missing path and a path to a file both give no names rather than an error; the last check
  // shows that the folder itself still yields its one file.
  EXPECT_TRUE(searchAll(dir.at("missing")).empty());
  EXPECT_TRUE(searchAll(dir.at("file.asm")).empty());
  EXPECT_TRUE(searchAll(dir.path()).size() == 1);
}

TEST(ProjectFileNameTest, FindsLineBreaksAnywhereInAName) {
  for (const char* name : {"a\n.asm", "\ra.asm", "a.asm\n", "x'\n incbin \"y\"\n;.asm"}) {
    EXPECT_TRUE(holdsLineBreak(name)) << name;
  }
  // Only the line feed and carriage return count here; the vertical tab (0x0b) and the tab do not.
  for (const char* name : {"a.asm", "it's \x80\x0b\t.asm", ""}) {
    EXPECT_FALSE(holdsLineBreak(name)) << name;
  }
}

TEST(DirectorySearchTest, DeliversAFileAboutToBeWrittenOnceInItsPlace) {
  test::TempDir dir;
  dir.write("a.asm", "");
  dir.write("z.asm", "");
  // The second argument adds a name that is not yet on disk, delivered in its place in search
  // order.
  DirectorySearch before(dir.path(), "prginc.asm");
  std::vector<std::string> names;
  for (std::string name; before.next(name);) {
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a.asm", "prginc.asm", "z.asm"}));
  dir.write("prginc.asm", ""); // already there: still once
  DirectorySearch again(dir.path(), "prginc.asm");
  names.clear();
  for (std::string name; again.next(name);) {
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a.asm", "prginc.asm", "z.asm"}));
}

TEST(DirectorySearchTest, SeesAnotherRunsOutputOnlyInTheWholeSetOfFourNames) {
  test::TempDir dir;
  dir.write("a.asm", "");
  dir.makeDir("prginc.asm"); // any kind of entry counts, as for a match
  dir.write("prglst.dat", "");
  dir.write("prgsrc.asm", "");
  dir.write("PRGSCR.DAT", ""); // another name on a file system that keeps case
  // PRGSCR.DAT is not prgscr.dat: the four names are matched byte for byte, so one name is still
  // missing here.
  EXPECT_FALSE(DirectorySearch(dir.path()).holdsGeneratedFiles());
  dir.write("prgscr.dat", "");
  EXPECT_TRUE(DirectorySearch(dir.path()).holdsGeneratedFiles());
  // The file about to be written there does not count: only what stands.
  dir.remove("prginc.asm");
  EXPECT_FALSE(DirectorySearch(dir.path(), "prginc.asm").holdsGeneratedFiles());
}

} // namespace
} // namespace dravenik
