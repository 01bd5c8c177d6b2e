#pragma once

#include "platform/commit_protocol.h"
#include "platform/folder_lock.h"
#include "platform/output_steps.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dravenik::test {

/// Thrown by a FakeFolder call that the script kills the process at: the
/// run ends there, as under SIGKILL, and the folder stays as it is.
struct Killed {};

/// An output folder in memory that satisfies the output folder's host
/// concept (its lock, the commit's primitives, new files), for proving the
/// steps at every one of their calls: names lead to nodes (two names of one
/// file share a node), every call is counted and logged, and a script
/// fails, kills or meddles at a chosen call. Several FakeFolders can be
/// runs on one disk: their calls take turns, and a run that waits for the
/// lock sleeps on a thread of its own until the holder lets it go or dies.
class FakeFolder {
public:
  /// One file (or one entry of another kind) and what it carries.
  struct Node {
    platform::EntryKind kind = platform::EntryKind::File;
    std::string bytes;
    /// Its owner is another user, whose files get no second name here.
    bool foreign = false;
    /// Another user's in a sticky folder: this process may neither rename
    /// nor remove it (EPERM).
    bool pinned = false;
    /// What keepAccess() and finishReplace() carry from an old file to a new one.
    unsigned access = 0;
    bool readOnly = false;
    std::uint64_t id = 0;
    /// The run holding its lock (a lock file's); 0: none.
    int lockedBy = 0;
  };

  /// The folder that runs share: its names, and the lock's waits.
  struct Disk {
    std::map<std::string, std::shared_ptr<Node>, std::less<>> names;
    std::uint64_t nextId = 1;
    int nextRun = 1;
    /// Ticks once per journal marked done, whichever run marked it.
    int clock = 0;
    std::mutex mutex;
    std::condition_variable changed;
    /// Runs asleep in waitLock().
    int waiting = 0;
  };

  /// A new file, open for writing: it lives while open, as on a disk.
  using NewFile = std::shared_ptr<Node>;
  /// An entry of the lock file, open.
  using LockFile = int; // an index into this run's open lock files; 0 is none
  /// Nothing holds stops back in memory.
  struct NoStops {};

  /// The first run on a disk of its own.
  FakeFolder() = default;
  /// Another run on disk.
  explicit FakeFolder(std::shared_ptr<Disk> disk) : disk_(std::move(disk)) {}
  FakeFolder(const FakeFolder&) = delete;
  FakeFolder& operator=(const FakeFolder&) = delete;
  FakeFolder(FakeFolder&&) = default;
  FakeFolder& operator=(FakeFolder&&) = default;
  std::shared_ptr<Disk> disk() const { return disk_; }

  /// What goes wrong, and where: call numbers count from 1 over the calls
  /// of every run since the last reset(); 0 is never.
  struct Script {
    /// Fail this call with error (and every later one, when onward).
    int failAt = 0;
    bool onward = false;
    /// Fail this call too, with the same error: a second fault in one trial.
    int alsoFailAt = 0;
    int error = 5; // EIO
    /// A call that makes an entry makes it, then reports the failure (a
    /// close that fails, say).
    bool failAfterMaking = false;
    /// The process dies on entering this call.
    int killAt = 0;
    /// Before this call another program makes a file (bytes "foreign") at
    /// meddleName, if that name is free.
    int meddleAt = 0;
    std::string meddleName;
    /// Before this call another run (or program) does act to the folder.
    int actAt = 0;
    std::function<void(FakeFolder&)> act;
  };

  Script script;
  /// The calls so far, numbered: "7: secondName(prgsrc.asm, prgsrc.asm.dravenik-old)".
  std::vector<std::string> log;
  int calls = 0;
  /// Set once a commit's journal became done, at the disk's tick doneAt.
  bool doneMarked = false;
  int doneAt = 0;
  /// Set once another program made its file as the script said.
  bool meddled = false;
  /// Calls that replaced or removed one name of a read-only file that
  /// stays under another: a host lifts the mark for that step, and a run
  /// killed meanwhile leaves the file without it.
  int markPerils = 0;
  /// The file system gives no entry a second name (FAT): kept by reset().
  bool noSecondNames = false;
  /// The file system has no rename that never replaces: moveAside() and
  /// markDone() give the second name, then, as a call of its own
  /// ("dropName"), remove the first, as the POSIX host does there. Kept by reset().
  bool movesByLink = false;
  /// The journal (under either name) that a live run holds: adoptJournal()
  /// of that name is kErrorDirectoryInUse. Kept by reset().
  std::string liveJournal;

  // --- The disk, as the tests set it up and read it (not counted) ---------

  /// Makes (or replaces) a regular file at name.
  Node& put(const std::string& name, std::string bytes);
  /// The node at name, or null.
  const Node* at(const std::string& name) const;
  Node* at(const std::string& name);
  void erase(const std::string& name) { disk_->names.erase(name); }
  /// Every name, sorted, one per line.
  std::string listing() const;
  /// Forgets the calls and the script; the disk stays.
  void reset();
  /// How many names lead to the node at name (0 when none stands there).
  long links(const std::string& name) const;
  /// Names currently held (hold() without release()).
  const std::multiset<std::string>& held() const { return held_; }

  // --- The host's primitives ----------------------------------------------

  int look(std::string_view name, platform::Entry& entry);
  int makeMarker(std::string_view name);
  int secondName(std::string_view name, std::string_view other);
  int moveAside(std::string_view name, std::string_view other);
  int replace(std::string_view name, std::string_view other);
  int remove(std::string_view name);
  int hold(std::string_view name);
  void release(std::string_view name);
  int keepAccess(std::string_view old, std::string_view fresh);
  int markReadOnly(std::string_view name);
  int namesWith(std::string_view part, std::vector<std::string>& found);
  int beginJournal(std::string_view name);
  int adoptJournal(std::string_view name);
  int markDone(std::string_view name, std::string_view other);
  int endJournal(std::string_view name);

  // The lock is a file like any other (its name kLockName), opened, then
  // locked: the race a real host allows.
  static constexpr std::string_view kLockName = "dravenik.lock";
  int openLockFile(std::string_view name, LockFile& file);
  bool isLockFile(LockFile file);
  int tryLock(LockFile file);
  /// Sleeps until no other run holds the lock; ETIMEDOUT after a minute,
  /// so that a run that would wait for ever fails its test instead.
  int waitLock(LockFile file);
  int identify(LockFile file, platform::Entry& entry);
  int removeLockFile(LockFile file);
  void closeLockFile(LockFile file);
  void pause();

  int takeFolder(platform::WhenHeld whenHeld, std::string& failed);
  void letFolderGo();
  /// Another host's live journal at name ends (liveJournal is cleared).
  int waitForJournal(std::string_view name);
  NoStops holdStops() { return {}; }
  int makeNew(std::string_view name, std::string_view other, NewFile& file);
  /// The new file gets the access of the file at name.
  int takeAccess(std::string_view name, NewFile file);

private:
  /// Counts and logs the call, then does what the script says at it: dies
  /// (throws Killed), lets another program act, or returns the error to fail with.
  int enter(std::string_view call, std::string_view name, std::string_view other = {});
  /// Makes an empty file at name when it is free.
  int make(std::string_view name, int failure);
  /// Renames name to other; over what stands there unless noReplace.
  int rename(std::string_view name, std::string_view other, bool noReplace, int failure);
  /// Moves name to other, never over anything, by the second name and then
  /// the first name's removal (see movesByLink); linked tells when the
  /// second name was given, even if the move then failed or died.
  int moveByLink(std::string_view call, std::string_view name, std::string_view other,
                 bool& linked);

  /// Lets go of every lock this run holds, as its death or a close does.
  void unlock(const std::shared_ptr<Node>& file);

  std::shared_ptr<Disk> disk_ = std::make_shared<Disk>();
  int run_ = disk_->nextRun++;
  std::multiset<std::string> held_;
  std::vector<std::shared_ptr<Node>> lockFiles_;
  LockFile lock_ = 0;
  bool dead_ = false;
};

static_assert(platform::OutputFolderHost<FakeFolder>);
static_assert(platform::FolderLockHost<FakeFolder>);

} // namespace dravenik::test
