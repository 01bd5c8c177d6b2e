#pragma once

// What every host's commit primitives must do, checked the same way on the
// fake folder and on each real host in a fresh temporary folder.

#include "platform/commit_protocol.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace dravenik::test {

/// The entry at name, as host sees it.
template <platform::CommitHost Host> platform::Entry lookAt(Host& host, const std::string& name) {
  platform::Entry entry;
  EXPECT_EQ(host.look(name, entry), 0) << name;
  return entry;
}

/// Checks host's primitives in an empty folder.
template <platform::CommitHost Host> void checkHostContract(Host& host) {
  using platform::EntryKind;
  EXPECT_EQ(lookAt(host, "none").kind, EntryKind::Missing);
  EXPECT_EQ(host.remove("none"), 0) << "removing a missing name";

  // A marker is a new empty file, never made over anything.
  ASSERT_EQ(host.makeMarker("a"), 0);
  const platform::Entry a = lookAt(host, "a");
  EXPECT_EQ(a.kind, EntryKind::File);
  EXPECT_TRUE(a.empty);
  EXPECT_EQ(host.makeMarker("a"), EEXIST);

  // A second name keeps the first, and is never given over anything.
  ASSERT_EQ(host.secondName("a", "b"), 0);
  EXPECT_TRUE(platform::sameFile(lookAt(host, "a"), lookAt(host, "b")));
  ASSERT_EQ(host.makeMarker("c"), 0);
  EXPECT_EQ(host.secondName("a", "c"), EEXIST);
  EXPECT_FALSE(platform::sameFile(lookAt(host, "a"), lookAt(host, "c")));

  // Moving aside goes only to a free name.
  EXPECT_EQ(host.moveAside("c", "b"), EEXIST);
  EXPECT_TRUE(platform::sameFile(lookAt(host, "a"), lookAt(host, "b")));
  const platform::Entry c = lookAt(host, "c");
  ASSERT_EQ(host.moveAside("c", "d"), 0);
  EXPECT_EQ(lookAt(host, "c").kind, EntryKind::Missing);
  EXPECT_TRUE(platform::sameFile(lookAt(host, "d"), c));

  // A replace takes the place of what stands there.
  ASSERT_EQ(host.replace("d", "a"), 0);
  EXPECT_TRUE(platform::sameFile(lookAt(host, "a"), c));
  EXPECT_EQ(lookAt(host, "d").kind, EntryKind::Missing);
  EXPECT_FALSE(platform::sameFile(lookAt(host, "b"), c)) << "the old file keeps its other name";

  // The journal: made new, done only where that name is free, then gone.
  ASSERT_EQ(host.beginJournal("journal"), 0);
  EXPECT_EQ(host.beginJournal("journal"), EEXIST);
  EXPECT_EQ(host.markDone("journal", "b"), EEXIST);
  ASSERT_EQ(host.markDone("journal", "done"), 0);
  EXPECT_EQ(lookAt(host, "journal").kind, EntryKind::Missing);
  EXPECT_EQ(lookAt(host, "done").kind, EntryKind::File);
  EXPECT_EQ(host.endJournal("done"), 0);
  EXPECT_EQ(lookAt(host, "done").kind, EntryKind::Missing);

  for (const char* name : {"a", "b"}) {
    EXPECT_EQ(host.remove(name), 0) << name;
    EXPECT_EQ(lookAt(host, name).kind, EntryKind::Missing) << name;
  }
}

} // namespace dravenik::test
