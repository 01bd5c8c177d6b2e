// The Windows host of the commit on a real folder, built for Windows and run
// under Wine by tests/windows/differential.sh: the checks every host keeps
// to (host_contract.h), then what is Windows' own: files that other programs
// hold, the journal's lock, the read-only attribute and the lock file.

#include "platform/host_contract.h"
#include "platform/windows/folder_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <windows.h>

namespace dravenik {
namespace {

using platform::Entry;
using platform::EntryKind;
using platform::kErrorDirectoryInUse;
using platform::kErrorLocked;
using platform::windows::FolderHost;

/// Lets a link be made without the right to make links (developer mode).
constexpr DWORD kUnprivilegedLink = 0x2;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
/// How other programs open a file: reading, without letting it be deleted.
constexpr DWORD kShareNoDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

/// A fresh folder under the system's temporary folder with a host on it,
/// removed with all it holds.
class WindowsFolder {
public:
  using Host = FolderHost;

  WindowsFolder() : directory_(freshFolder()) { host_.emplace(directory_); }
  ~WindowsFolder() {
    host_.reset(); // lets go of what it holds
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(directory_, ignored)) {
      ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::filesystem::remove_all(directory_, ignored);
  }
  WindowsFolder(const WindowsFolder&) = delete;
  WindowsFolder& operator=(const WindowsFolder&) = delete;

  FolderHost& host() { return *host_; }
  /// The folder, as typed to the tool: ends in a backslash.
  const std::string& directory() const { return directory_; }
  std::string at(const std::string& name) const { return directory_ + name; }

  void write(const std::string& name, const std::string& text) {
    std::ofstream file(at(name), std::ios::binary | std::ios::trunc);
    file << text;
    EXPECT_TRUE(file.good()) << name;
  }
  /// Read sharing everything: a file the host holds is read too.
  std::optional<std::string> read(const std::string& name) const {
    const HANDLE file = ::CreateFileA(at(name).c_str(), GENERIC_READ, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      return std::nullopt;
    }
    std::string text;
    char block[4096];
    DWORD got = 0;
    while (::ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) {
      text.append(block, got);
    }
    ::CloseHandle(file);
    return text;
  }
  void makeFolder(const std::string& name) {
    EXPECT_TRUE(::CreateDirectoryA(at(name).c_str(), nullptr)) << name;
  }
  void makeReadOnly(const std::string& name) {
    const DWORD attributes = ::GetFileAttributesA(at(name).c_str());
    EXPECT_TRUE(::SetFileAttributesA(at(name).c_str(), attributes | FILE_ATTRIBUTE_READONLY));
  }
  bool isReadOnly(const std::string& name) const {
    const DWORD attributes = ::GetFileAttributesA(at(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  }
  /// Windows makes a link only with developer mode or the right to; Wine
  /// says it made one and makes none.
  bool makeLink(const std::string& name, const std::string& target) {
    static_cast<void>(
        ::CreateSymbolicLinkA(at(name).c_str(), at(target).c_str(), kUnprivilegedLink));
    const DWORD attributes = ::GetFileAttributesA(at(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }
  /// Entries whose names hold the tool's mark for what it stepped aside.
  int goneEntries() const {
    WIN32_FIND_DATAA found{};
    const HANDLE search = ::FindFirstFileA(at("*.dravenik-gone-*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      return 0;
    }
    int count = 0;
    do {
      ++count;
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
    return count;
  }
  /// Opens the file name as another program would, sharing as share says.
  HANDLE openAsAnotherProgram(const std::string& name, DWORD share) const {
    return ::CreateFileA(at(name).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  }

private:
  static std::string freshFolder() {
    char base[MAX_PATH + 1] = {};
    EXPECT_GT(::GetTempPathA(MAX_PATH + 1, base), 0u);
    static unsigned made = 0;
    for (;;) {
      const std::string folder = std::string(base) + "dravenik-host-" +
                                 std::to_string(::GetCurrentProcessId()) + "-" +
                                 std::to_string(++made);
      if (::CreateDirectoryA(folder.c_str(), nullptr)) {
        return folder + "\\";
      }
      if (::GetLastError() != ERROR_ALREADY_EXISTS) {
        ADD_FAILURE() << "cannot make " << folder;
        return folder + "\\";
      }
    }
  }

  std::string directory_;
  std::optional<FolderHost> host_;
};

static_assert(test::contract::HostFolder<WindowsFolder>);

TEST(WindowsHostContractTest, LookTellsWhatStandsAtAName) {
  WindowsFolder folder;
  test::contract::lookTellsWhatStandsAtAName(folder);
}

TEST(WindowsHostContractTest, ASecondNameKeepsTheFirst) {
  WindowsFolder folder;
  test::contract::aSecondNameKeepsTheFirst(folder);
}

TEST(WindowsHostContractTest, AReplaceTakesTheNameOfAnyFile) {
  WindowsFolder folder;
  test::contract::aReplaceTakesTheNameOfAnyFile(folder);
}

TEST(WindowsHostContractTest, AMarkerIsNeverMadeOverAnything) {
  WindowsFolder folder;
  test::contract::aMarkerIsNeverMadeOverAnything(folder);
}

TEST(WindowsHostContractTest, RemovingTakesAwayOnlyTheName) {
  WindowsFolder folder;
  test::contract::removingTakesAwayOnlyTheName(folder);
}

TEST(WindowsHostContractTest, MovingAsideNeverGoesOverAName) {
  WindowsFolder folder;
  test::contract::movingAsideNeverGoesOverAName(folder);
}

TEST(WindowsHostContractTest, TheJournalIsDoneNeverOverAName) {
  WindowsFolder folder;
  test::contract::theJournalIsDoneNeverOverAName(folder);
}

TEST(WindowsHostTest, AHeldOldFileStopsTheCommitOrIsKeptFromOthersUntilReleased) {
  WindowsFolder folder;
  FolderHost& host = folder.host();
  folder.write("old", "bytes");
  // Held by a reader that lets nobody delete it: nothing can move it.
  const HANDLE reader = folder.openAsAnotherProgram("old", kShareNoDelete);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(host.hold("old"), kErrorLocked);
  ::CloseHandle(reader);
  // Held by the host: no such reader can start until it is let go, and it
  // still moves, through its hold.
  ASSERT_EQ(host.hold("old"), 0);
  EXPECT_EQ(folder.openAsAnotherProgram("old", kShareNoDelete), INVALID_HANDLE_VALUE);
  EXPECT_EQ(host.moveAside("old", "aside"), 0);
  EXPECT_EQ(folder.openAsAnotherProgram("aside", kShareNoDelete), INVALID_HANDLE_VALUE);
  host.release("old");
  const HANDLE later = folder.openAsAnotherProgram("aside", kShareNoDelete);
  EXPECT_NE(later, INVALID_HANDLE_VALUE);
  ::CloseHandle(later);
}

TEST(WindowsHostTest, AFileThatAReaderSharesGoesAtOnceAndKeepsNoNameTaken) {
  WindowsFolder folder;
  FolderHost& host = folder.host();
  folder.write("own", "old");
  folder.write("target", "old");
  folder.write("fresh", "new");
  const HANDLE viewers[] = {folder.openAsAnotherProgram("own", kShareAll),
                            folder.openAsAnotherProgram("target", kShareAll)};
  EXPECT_EQ(host.remove("own"), 0);
  EXPECT_EQ(folder.read("own"), std::nullopt);
  folder.write("own", "again");
  EXPECT_EQ(folder.read("own"), "again") << "the name stayed taken";
  EXPECT_EQ(host.replace("fresh", "target"), 0);
  EXPECT_EQ(folder.read("target"), "new");
  for (const HANDLE viewer : viewers) {
    EXPECT_NE(viewer, INVALID_HANDLE_VALUE);
    ::CloseHandle(viewer);
  }
  EXPECT_EQ(folder.goneEntries(), 0) << "what stepped aside stayed once let go";
}

TEST(WindowsHostTest, ADeletionThatAMappedViewRefusesLeavesEveryNameAsFound) {
  // A viewer that shares deletion but maps the file: the system refuses to
  // delete it, after the host may have stepped it aside.
  WindowsFolder folder;
  FolderHost& host = folder.host();
  folder.write("own", "old");
  folder.write("target", "old");
  folder.write("fresh", "new");
  for (const char* name : {"own", "target"}) {
    SCOPED_TRACE(name);
    const HANDLE viewer = folder.openAsAnotherProgram(name, kShareAll);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    const HANDLE mapping = ::CreateFileMappingW(viewer, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    const void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    const int error = std::string(name) == "own" ? host.remove(name) : host.replace("fresh", name);
    if (error != 0) {
      EXPECT_EQ(folder.read(name), "old") << "the old file left its name";
      EXPECT_EQ(folder.goneEntries(), 0) << "a name that the next run removes";
    } else {
      std::cout << name << ": the system let the mapped file go\n";
    }
    ::UnmapViewOfFile(view);
    ::CloseHandle(mapping);
    ::CloseHandle(viewer);
  }
}

TEST(WindowsHostTest, TheJournalsLockTellsALiveCommitFromAKilledOne) {
  WindowsFolder folder;
  FolderHost& host = folder.host();
  EXPECT_EQ(host.adoptJournal(kCommitJournalName), ENOENT);
  FolderHost live(folder.directory());
  ASSERT_EQ(live.beginJournal(kCommitJournalName), 0);
  EXPECT_EQ(host.adoptJournal(kCommitJournalName), kErrorDirectoryInUse);
  ASSERT_EQ(live.markDone(kCommitJournalName, kCommitDoneName), 0);
  EXPECT_EQ(host.adoptJournal(kCommitDoneName), kErrorDirectoryInUse) << "the lock moved with it";
  EXPECT_EQ(live.endJournal(kCommitDoneName), 0);
  EXPECT_EQ(host.adoptJournal(kCommitDoneName), ENOENT);
  {
    // A run killed in its commit lets its journal's lock go.
    FolderHost killed(folder.directory());
    ASSERT_EQ(killed.beginJournal(kCommitJournalName), 0);
  }
  EXPECT_EQ(host.adoptJournal(kCommitJournalName), 0);
  EXPECT_EQ(live.adoptJournal(kCommitJournalName), kErrorDirectoryInUse);
  EXPECT_EQ(host.endJournal(kCommitJournalName), 0);
  EXPECT_EQ(folder.read(std::string(kCommitJournalName)), std::nullopt);
}

/// The host, with a live run that marks its journal done just before the
/// repair first tries to take the journal's lock.
struct RacedHost {
  FolderHost& host;
  FolderHost& live;
  bool raced = false;

  int look(std::string_view name, Entry& entry) { return host.look(name, entry); }
  int makeMarker(std::string_view name) { return host.makeMarker(name); }
  int secondName(std::string_view name, std::string_view other) {
    return host.secondName(name, other);
  }
  int moveAside(std::string_view name, std::string_view other) {
    return host.moveAside(name, other);
  }
  int replace(std::string_view name, std::string_view other) { return host.replace(name, other); }
  int remove(std::string_view name) { return host.remove(name); }
  int hold(std::string_view name) { return host.hold(name); }
  void release(std::string_view name) { host.release(name); }
  int keepAccess(std::string_view old, std::string_view fresh) {
    return host.keepAccess(old, fresh);
  }
  int markReadOnly(std::string_view name) { return host.markReadOnly(name); }
  int namesWith(std::string_view part, std::vector<std::string>& found) {
    return host.namesWith(part, found);
  }
  int beginJournal(std::string_view name) { return host.beginJournal(name); }
  int adoptJournal(std::string_view name) {
    if (!raced) {
      raced = true;
      EXPECT_EQ(live.markDone(kCommitJournalName, kCommitDoneName), 0);
    }
    return host.adoptJournal(name);
  }
  int markDone(std::string_view name, std::string_view other) { return host.markDone(name, other); }
  int endJournal(std::string_view name) { return host.endJournal(name); }
};

TEST(WindowsHostTest, AJournalMarkedDoneWhileTheNextRunLooksIsStillTheLiveRuns) {
  WindowsFolder folder;
  const std::string saved = platform::commit::withSuffix(kSourceTextFileName, kSavedSuffix);
  folder.write(std::string(kSourceTextFileName), "new");
  folder.write(saved, "old");
  FolderHost live(folder.directory());
  ASSERT_EQ(live.beginJournal(kCommitJournalName), 0);
  RacedHost raced{folder.host(), live};
  std::string failed;
  EXPECT_EQ(platform::repair(raced, failed), kErrorDirectoryInUse);
  EXPECT_TRUE(raced.raced);
  EXPECT_EQ(failed, kIncludeFileName);
  EXPECT_EQ(folder.read(saved), "old") << "the live run's commit was taken over";
  EXPECT_EQ(folder.read(std::string(kCommitDoneName)), "");
  EXPECT_EQ(live.endJournal(kCommitDoneName), 0);
}

TEST(WindowsHostTest, ANewFileIsReadOnlyOnceInPlaceWhereTheOldOneWas) {
  WindowsFolder folder;
  FolderHost& host = folder.host();
  folder.write("new", "new");
  Entry entry;
  ASSERT_EQ(host.look("new", entry), 0);
  EXPECT_FALSE(entry.readOnly);
  EXPECT_EQ(host.markReadOnly("new"), 0);
  EXPECT_TRUE(folder.isReadOnly("new"));
  ASSERT_EQ(host.look("new", entry), 0);
  EXPECT_TRUE(entry.readOnly);
  EXPECT_EQ(host.markReadOnly("new"), 0) << "once more";
  EXPECT_NE(host.markReadOnly("missing"), 0);

  // A commit that the next run's repair finishes ends read-only too.
  WindowsFolder killed;
  const std::string name(kSourceTextFileName);
  killed.write(name, "new");
  killed.write(platform::commit::withSuffix(name, kSavedSuffix), "old");
  killed.makeReadOnly(platform::commit::withSuffix(name, kSavedSuffix));
  killed.write(std::string(kCommitDoneName), "");
  std::string failed;
  EXPECT_EQ(platform::repair(killed.host(), failed), 0) << failed;
  EXPECT_EQ(killed.read(name), "new");
  EXPECT_TRUE(killed.isReadOnly(name));
  EXPECT_EQ(killed.read(platform::commit::withSuffix(name, kSavedSuffix)), std::nullopt);
  EXPECT_EQ(killed.read(std::string(kCommitDoneName)), std::nullopt);
}

} // namespace
} // namespace dravenik
