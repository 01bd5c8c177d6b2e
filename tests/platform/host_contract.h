#pragma once

// What every host of the commit (see commit_protocol.h) must keep to, on a
// real folder: checks written once over a host and a fixture that makes a
// fresh folder with the host on it. Each host's test calls each check.

#include "constants.h"
#include "platform/commit_protocol.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <concepts>
#include <iostream>
#include <optional>
#include <string>

namespace dravenik::test::contract {

/// A fresh, empty folder for one check, a host on it, and its entries made
/// and read by name without the host.
template <typename Folder>
concept HostFolder = requires(Folder& folder, const std::string& name, const std::string& text) {
  requires platform::CommitHost<typename Folder::Host>;
  { folder.host() } -> std::same_as<typename Folder::Host&>;
  /// Makes the file name holding text.
  { folder.write(name, text) } -> std::same_as<void>;
  /// What the file name holds; nothing when no file stands there.
  { folder.read(name) } -> std::same_as<std::optional<std::string>>;
  { folder.makeFolder(name) } -> std::same_as<void>;
  { folder.makeReadOnly(name) } -> std::same_as<void>;
  { folder.isReadOnly(name) } -> std::same_as<bool>;
  /// Makes a link at name that points at text; false where this host's
  /// folder can have none (the checks that need one then say so).
  { folder.makeLink(name, text) } -> std::same_as<bool>;
};

/// look(): what stands at a name, never what a link points at, and which
/// file it is, whatever its name.
template <HostFolder Folder> void lookTellsWhatStandsAtAName(Folder& folder) {
  using platform::Entry;
  using platform::EntryKind;
  auto& host = folder.host();
  folder.write("file", "bytes");
  folder.write("empty", "");
  folder.makeFolder("folder");
  struct Case {
    const char* name;
    EntryKind kind;
    bool empty;
  };
  const Case cases[] = {{"file", EntryKind::File, false},
                        {"empty", EntryKind::File, true},
                        {"folder", EntryKind::Folder, false},
                        {"missing", EntryKind::Missing, false}};
  for (const Case& c : cases) {
    Entry entry;
    EXPECT_EQ(host.look(c.name, entry), 0) << c.name;
    EXPECT_EQ(entry.kind, c.kind) << c.name;
    EXPECT_EQ(entry.empty, c.empty) << c.name;
  }
  if (folder.makeLink("link", "file")) {
    Entry link;
    EXPECT_EQ(host.look("link", link), 0);
    EXPECT_EQ(link.kind, EntryKind::Other);
  } else {
    std::cout << "no links in this folder: a link's kind is not checked\n";
  }
  Entry file;
  Entry second;
  Entry empty;
  ASSERT_EQ(host.secondName("file", "second"), 0);
  EXPECT_EQ(host.look("file", file), 0);
  EXPECT_EQ(host.look("second", second), 0);
  EXPECT_EQ(host.look("empty", empty), 0);
  EXPECT_TRUE(platform::sameFile(file, second));
  EXPECT_FALSE(platform::sameFile(file, empty));
  EXPECT_FALSE(platform::sameFile(Entry{}, Entry{}));
}

/// secondName(): the file keeps its first name, and no name is taken over.
template <HostFolder Folder> void aSecondNameKeepsTheFirst(Folder& folder) {
  auto& host = folder.host();
  folder.write("old", "old bytes");
  folder.write("taken", "somebody's");
  EXPECT_EQ(host.secondName("old", "saved"), 0);
  EXPECT_EQ(folder.read("old"), "old bytes");
  EXPECT_EQ(folder.read("saved"), "old bytes");
  EXPECT_EQ(host.secondName("old", "taken"), EEXIST);
  EXPECT_EQ(folder.read("taken"), "somebody's");
  EXPECT_NE(host.secondName("missing", "other"), 0);
  EXPECT_EQ(folder.read("other"), std::nullopt);
}

/// replace(): the new file takes the name of any file, a read-only one
/// included; the replaced file keeps its mark under its saved name.
template <HostFolder Folder> void aReplaceTakesTheNameOfAnyFile(Folder& folder) {
  auto& host = folder.host();
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only" : "writable");
    const std::string name = readOnly ? "read-only" : "writable";
    const std::string saved = platform::commit::withSuffix(name, kSavedSuffix);
    const std::string fresh = platform::commit::withSuffix(name, kStagingSuffix);
    folder.write(name, "old");
    folder.write(fresh, "new");
    ASSERT_EQ(host.secondName(name, saved), 0);
    if (readOnly) {
      folder.makeReadOnly(name);
    }
    EXPECT_EQ(host.replace(fresh, name), 0);
    EXPECT_EQ(folder.read(name), "new");
    EXPECT_EQ(folder.read(fresh), std::nullopt);
    EXPECT_EQ(folder.read(saved), "old");
    EXPECT_EQ(folder.isReadOnly(saved), readOnly);
    // And back, as a roll back puts it.
    EXPECT_EQ(host.replace(saved, name), 0);
    EXPECT_EQ(folder.read(name), "old");
    EXPECT_EQ(folder.isReadOnly(name), readOnly);
    EXPECT_EQ(folder.read(saved), std::nullopt);
  }
}

/// makeMarker(): an empty file where nothing stands, never over anything
/// and never through a link.
template <HostFolder Folder> void aMarkerIsNeverMadeOverAnything(Folder& folder) {
  auto& host = folder.host();
  EXPECT_EQ(host.makeMarker("marker"), 0);
  EXPECT_EQ(folder.read("marker"), "");
  folder.write("file", "bytes");
  folder.makeFolder("folder");
  EXPECT_EQ(host.makeMarker("file"), EEXIST);
  EXPECT_EQ(folder.read("file"), "bytes");
  EXPECT_EQ(host.makeMarker("folder"), EEXIST);
  EXPECT_EQ(host.makeMarker("marker"), EEXIST);
  if (folder.makeLink("link", "target")) {
    EXPECT_EQ(host.makeMarker("link"), EEXIST);
    EXPECT_EQ(folder.read("target"), std::nullopt) << "made through the link";
  } else {
    std::cout << "no links in this folder: a marker at a link is not checked\n";
  }
}

/// remove(): the tool's own entry goes, a read-only one too, and leaves the
/// file's other name as it was; a missing name is no failure.
template <HostFolder Folder> void removingTakesAwayOnlyTheName(Folder& folder) {
  auto& host = folder.host();
  EXPECT_EQ(host.remove("missing"), 0);
  folder.write("own", "bytes");
  EXPECT_EQ(host.remove("own"), 0);
  EXPECT_EQ(folder.read("own"), std::nullopt);
  folder.write("kept", "kept bytes");
  ASSERT_EQ(host.secondName("kept", "saved"), 0);
  folder.makeReadOnly("kept");
  EXPECT_EQ(host.remove("saved"), 0);
  EXPECT_EQ(folder.read("saved"), std::nullopt);
  EXPECT_EQ(folder.read("kept"), "kept bytes");
  EXPECT_TRUE(folder.isReadOnly("kept"));
  EXPECT_EQ(host.remove("kept"), 0);
  EXPECT_EQ(folder.read("kept"), std::nullopt);
}

/// moveAside(): a rename that never goes over a name.
template <HostFolder Folder> void movingAsideNeverGoesOverAName(Folder& folder) {
  auto& host = folder.host();
  folder.write("first", "first bytes");
  folder.write("second", "second bytes");
  EXPECT_EQ(host.moveAside("first", "second"), EEXIST);
  EXPECT_EQ(folder.read("first"), "first bytes");
  EXPECT_EQ(folder.read("second"), "second bytes");
  EXPECT_EQ(host.moveAside("first", "free"), 0);
  EXPECT_EQ(folder.read("first"), std::nullopt);
  EXPECT_EQ(folder.read("free"), "first bytes");
}

/// The journal: made once, empty; marked done never over a name; removed
/// by the host that made it, or by name.
template <HostFolder Folder> void theJournalIsDoneNeverOverAName(Folder& folder) {
  auto& host = folder.host();
  folder.write(std::string(kCommitJournalName), "");
  EXPECT_EQ(host.beginJournal(kCommitJournalName), EEXIST);
  EXPECT_EQ(host.endJournal(kCommitJournalName), 0) << "by name";
  EXPECT_EQ(folder.read(std::string(kCommitJournalName)), std::nullopt);

  ASSERT_EQ(host.beginJournal(kCommitJournalName), 0);
  EXPECT_EQ(folder.read(std::string(kCommitJournalName)), "");
  folder.write(std::string(kCommitDoneName), "somebody's");
  EXPECT_EQ(host.markDone(kCommitJournalName, kCommitDoneName), EEXIST);
  EXPECT_EQ(folder.read(std::string(kCommitDoneName)), "somebody's");
  EXPECT_EQ(folder.read(std::string(kCommitJournalName)), "");
  EXPECT_EQ(host.remove(kCommitDoneName), 0);
  EXPECT_EQ(host.markDone(kCommitJournalName, kCommitDoneName), 0);
  EXPECT_EQ(folder.read(std::string(kCommitJournalName)), std::nullopt);
  EXPECT_EQ(folder.read(std::string(kCommitDoneName)), "");
  EXPECT_EQ(host.endJournal(kCommitDoneName), 0);
  EXPECT_EQ(folder.read(std::string(kCommitDoneName)), std::nullopt);
}

} // namespace dravenik::test::contract
