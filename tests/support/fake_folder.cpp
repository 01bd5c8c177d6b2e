/*
 * Simulates a folder in memory for the commit, repair and lock code, so a test can fail, kill or
 * meddle with any single step. Names map to shared nodes on a disk reached through a pointer. Two
 * names of one node therefore act as hard links, and run_ with the disk's mutex lets runs on one
 * disk contend for a lock file. Every operation first passes through enter, which numbers the
 * call, logs it and applies the script. After a kill every call throws until reset clears the run
 * but keeps the disk.
 */
#include "support/fake_folder.h"

#include "platform/raw_file.h"

#include <cerrno>
#include <chrono>

namespace dravenik::test {

using platform::EntryKind;

// Always makes a new node with the next id, so putting over an existing name points that name at a
// new file; other names of the old node keep the old one.
FakeFolder::Node& FakeFolder::put(const std::string& name, std::string bytes) {
  auto node = std::make_shared<Node>();
  node->bytes = std::move(bytes);
  node->id = disk_->nextId++;
  disk_->names[name] = node;
  return *node;
}

const FakeFolder::Node* FakeFolder::at(const std::string& name) const {
  const auto found = disk_->names.find(name);
  return found == disk_->names.end() ? nullptr : found->second.get();
}

FakeFolder::Node* FakeFolder::at(const std::string& name) {
  const auto found = disk_->names.find(name);
  return found == disk_->names.end() ? nullptr : found->second.get();
}

std::string FakeFolder::listing() const {
  std::string text;
  for (const auto& [name, node] : disk_->names) {
    text += name + "\n";
  }
  return text;
}

// Clears the script, log, counters, kill state, folder lock and holds but not the disk, so a run
// after a kill sees exactly what the killed run left.
void FakeFolder::reset() {
  script = Script{};
  log.clear();
  calls = 0;
  doneMarked = false;
  doneAt = 0;
  meddled = false;
  dead_ = false;
  lock_ = 0;
  held_.clear();
}

// Calls are counted from 1 and logged before the script is read, so a killed call shows in the log
// but never acts. Example: failAt 3 fails call 3 alone; with onward it fails calls 3, 4, 5 and so
// on. alsoFailAt fails one more call.
int FakeFolder::enter(std::string_view call, std::string_view name, std::string_view other) {
  if (dead_) {
    throw Killed{};
  }
  ++calls;
  std::string line = std::to_string(calls) + ": " + std::string(call) + "(" + std::string(name);
  if (!other.empty()) {
    line += ", " + std::string(other);
  }
  log.push_back(line + ")");
  if (calls == script.killAt) {
    dead_ = true;
    for (const auto& file : lockFiles_) {
      unlock(file); // the system lets a dead process's locks go
    }
    throw Killed{};
  }
  // The foreign file is added only if the name is free, so meddled stays false when something
  // already stood there.
  if (calls == script.meddleAt && disk_->names.find(script.meddleName) == disk_->names.end()) {
    put(script.meddleName, "foreign");
    meddled = true;
  }
  if (calls == script.actAt && script.act) {
    script.act(*this);
  }
  const bool fails = (script.failAt != 0 &&
                      (calls == script.failAt || (script.onward && calls > script.failAt))) ||
                     calls == script.alsoFailAt;
  return fails ? script.error : 0;
}

// By default a failed call makes nothing. With failAfterMaking it makes the entry and still
// reports the failure, a call that worked but said it did not. An existing name gives EEXIST even
// then.
int FakeFolder::make(std::string_view name, int failure) {
  if (failure != 0 && !script.failAfterMaking) {
    return failure;
  }
  if (disk_->names.find(name) != disk_->names.end()) {
    return EEXIST;
  }
  put(std::string(name), "");
  return failure;
}

// The checks run in this order: injected failure, missing source, a pinned name on either side,
// then, only when the target exists, no-replace, a folder, and the same node.
int FakeFolder::rename(std::string_view name, std::string_view other, bool noReplace, int failure) {
  if (failure != 0) {
    return failure;
  }
  const auto from = disk_->names.find(name);
  if (from == disk_->names.end()) {
    return ENOENT;
  }
  const auto to = disk_->names.find(other);
  if (from->second->pinned || (to != disk_->names.end() && to->second->pinned)) {
    return EPERM;
  }
  if (to != disk_->names.end()) {
    if (noReplace) {
      return EEXIST;
    }
    if (to->second->kind == EntryKind::Folder) {
      return EISDIR;
    }
    if (to->second == from->second) {
      return 0; // two names of one file: a rename does nothing
    }
    // Windows replaces a read-only file only once its mark is lifted, and
    // the file stays under its other names.
    if (to->second->readOnly && links(std::string(other)) > 1) {
      ++markPerils;
    }
  }
  auto node = from->second;
  disk_->names.erase(from);
  disk_->names[std::string(other)] = node;
  return 0;
}

// The entry is cleared first, so a missing name returns 0 with a default entry. Volume 1 with the
// node id gives two names of one node a single identity.
int FakeFolder::look(std::string_view name, platform::Entry& entry) {
  entry = platform::Entry{};
  if (const int failure = enter("look", name); failure != 0) {
    return failure;
  }
  const auto found = disk_->names.find(name);
  if (found != disk_->names.end()) {
    entry.kind = found->second->kind;
    entry.empty = found->second->kind == EntryKind::File && found->second->bytes.empty();
    entry.readOnly = found->second->kind == EntryKind::File && found->second->readOnly;
    entry.volume = 1;
    entry.index = found->second->id;
    entry.pinned = found->second->pinned;
  }
  return 0;
}

int FakeFolder::makeMarker(std::string_view name) {
  return make(name, enter("makeMarker", name));
}

int FakeFolder::secondName(std::string_view name, std::string_view other) {
  if (const int failure = enter("secondName", name, other); failure != 0) {
    return failure;
  }
  const auto from = disk_->names.find(name);
  if (from == disk_->names.end()) {
    return ENOENT;
  }
  if (noSecondNames || from->second->foreign) {
    return platform::kErrorNoSecondName;
  }
  if (disk_->names.find(other) != disk_->names.end()) {
    return EEXIST;
  }
  disk_->names[std::string(other)] = from->second;
  return 0;
}

// Moves as a link and then an unlink, two logged calls, so a script can kill or fail the run
// between them. linked tells the caller that the second name was made; a kill at dropName leaves
// both names and propagates with linked true.
int FakeFolder::moveByLink(std::string_view call, std::string_view name, std::string_view other,
                           bool& linked) {
  linked = false;
  if (const int failure = enter(call, name, other); failure != 0) {
    return failure;
  }
  const auto from = disk_->names.find(name);
  if (from == disk_->names.end()) {
    return ENOENT;
  }
  if (disk_->names.find(other) != disk_->names.end()) {
    return EEXIST;
  }
  if (noSecondNames || from->second->foreign) {
    return EPERM; // no hard link either: the move fails, nothing moved
  }
  disk_->names[std::string(other)] = from->second;
  linked = true;
  if (const int failure = enter("dropName", name); failure != 0) {
    disk_->names.erase(std::string(other)); // the file keeps only its first name
    return failure;
  }
  disk_->names.erase(std::string(name));
  return 0;
}

int FakeFolder::moveAside(std::string_view name, std::string_view other) {
  if (movesByLink) {
    bool linked = false;
    return moveByLink("moveAside", name, other, linked);
  }
  // Without link moves this is a rename that never goes over an existing name, unlike replace.
  return rename(name, other, true, enter("moveAside", name, other));
}

int FakeFolder::replace(std::string_view name, std::string_view other) {
  return rename(name, other, false, enter("replace", name, other));
}

int FakeFolder::remove(std::string_view name) {
  if (const int failure = enter("remove", name); failure != 0) {
    return failure;
  }
  const std::string bare(name);
  if (const auto found = disk_->names.find(bare);
      found != disk_->names.end() && found->second->pinned) {
    return EPERM;
  }
  // A host removes a read-only file by lifting its mark for that step: a
  // file that stays under another name would lose it, were the run killed.
  if (const Node* node = at(bare); node != nullptr && node->readOnly && links(bare) > 1) {
    ++markPerils;
  }
  // Erasing a missing name does nothing, so removing what is not there returns 0.
  disk_->names.erase(bare);
  return 0;
}

int FakeFolder::hold(std::string_view name) {
  if (const int failure = enter("hold", name); failure != 0) {
    return failure;
  }
  held_.insert(std::string(name));
  return 0;
}

void FakeFolder::release(std::string_view name) {
  static_cast<void>(enter("release", name)); // nothing to fail
  const auto found = held_.find(std::string(name));
  if (found != held_.end()) {
    held_.erase(found);
  }
}

int FakeFolder::keepAccess(std::string_view old, std::string_view fresh) {
  if (const int failure = enter("keepAccess", old, fresh); failure != 0) {
    return failure;
  }
  const auto from = disk_->names.find(old);
  const auto to = disk_->names.find(fresh);
  if (from == disk_->names.end() || to == disk_->names.end()) {
    return ENOENT;
  }
  to->second->access = from->second->access;
  return 0;
}

int FakeFolder::markReadOnly(std::string_view name) {
  if (const int failure = enter("markReadOnly", name); failure != 0) {
    return failure;
  }
  const auto found = disk_->names.find(name);
  if (found == disk_->names.end()) {
    return ENOENT;
  }
  found->second->readOnly = true;
  return 0;
}

int FakeFolder::namesWith(std::string_view part, std::vector<std::string>& found) {
  if (const int failure = enter("namesWith", part); failure != 0) {
    return failure;
  }
  for (const auto& [name, node] : disk_->names) {
    if (name.find(part) != std::string::npos) {
      found.push_back(name);
    }
  }
  return 0;
}

// Counts every name that shares the node, this one included: 1 for a lone name, 0 for a missing
// one.
long FakeFolder::links(const std::string& name) const {
  const auto found = disk_->names.find(name);
  if (found == disk_->names.end()) {
    return 0;
  }
  long count = 0;
  for (const auto& [other, node] : disk_->names) {
    count += node == found->second ? 1 : 0;
  }
  return count;
}

int FakeFolder::beginJournal(std::string_view name) {
  return make(name, enter("beginJournal", name));
}

int FakeFolder::adoptJournal(std::string_view name) {
  const int failure = enter("adoptJournal", name);
  if (failure != 0) {
    return failure;
  }
  if (disk_->names.find(name) == disk_->names.end()) {
    return ENOENT;
  }
  // liveJournal stands for another run still holding this journal's lock; naming it gives
  // kErrorDirectoryInUse until waitForJournal clears it.
  return name == liveJournal ? platform::kErrorDirectoryInUse : 0;
}

// doneAt takes the next tick of the disk's clock the first time a commit becomes done; a later
// markDone keeps that first time.
int FakeFolder::markDone(std::string_view name, std::string_view other) {
  if (movesByLink) {
    // Once the done journal is there, even beside the first, the new set stands.
    bool linked = false;
    try {
      const int error = moveByLink("markDone", name, other, linked);
      if (error == 0 && !doneMarked) {
        doneMarked = true;
        doneAt = ++disk_->clock;
      }
      return error;
    } catch (const Killed&) {
      // A kill at dropName comes after the done name was linked, so the commit already counts as
      // done, and its time is set before rethrowing.
      if (linked && !doneMarked) {
        doneMarked = true;
        doneAt = ++disk_->clock;
      }
      throw;
    }
  }
  // In rename mode a kill throws inside enter before any rename, so nothing is marked done.
  const int error = rename(name, other, true, enter("markDone", name, other));
  if (error == 0 && !doneMarked) {
    doneMarked = true;
    doneAt = ++disk_->clock;
  }
  return error;
}

int FakeFolder::endJournal(std::string_view name) {
  if (const int failure = enter("endJournal", name); failure != 0) {
    return failure;
  }
  disk_->names.erase(std::string(name));
  return 0;
}

// Keeps any node already under the name and hands out a 1-based index into lockFiles_, so 0 can
// mean no lock, as lock_ uses it. Each open adds an entry, even for the same node.
int FakeFolder::openLockFile(std::string_view name, LockFile& file) {
  if (const int failure = enter("openLockFile", name); failure != 0) {
    return failure;
  }
  auto& at = disk_->names[std::string(name)];
  if (!at) {
    at = std::make_shared<Node>();
    at->id = disk_->nextId++;
  }
  lockFiles_.push_back(at);
  file = static_cast<LockFile>(lockFiles_.size());
  return 0;
}

bool FakeFolder::isLockFile(LockFile file) {
  static_cast<void>(enter("isLockFile", kLockName));
  const Node& node = *lockFiles_.at(file - 1);
  // Only an empty file without the read-only mark passes, so a test can plant a wrong entry under
  // the lock's name.
  return node.kind == EntryKind::File && node.bytes.empty() && !node.readOnly;
}

int FakeFolder::tryLock(LockFile file) {
  if (const int failure = enter("tryLock", kLockName); failure != 0) {
    return failure;
  }
  const std::lock_guard<std::mutex> guard(disk_->mutex);
  Node& node = *lockFiles_.at(file - 1);
  // A run takes its own lock again without trouble; only another run's hold refuses it.
  if (node.lockedBy != 0 && node.lockedBy != run_) {
    return platform::kErrorDirectoryInUse;
  }
  node.lockedBy = run_;
  return 0;
}

int FakeFolder::waitLock(LockFile file) {
  if (const int failure = enter("waitLock", kLockName); failure != 0) {
    return failure;
  }
  std::unique_lock<std::mutex> guard(disk_->mutex);
  Node& node = *lockFiles_.at(file - 1);
  // The count and the notify let a test see that a run has begun waiting before the test lets the
  // lock go.
  ++disk_->waiting;
  disk_->changed.notify_all();
  const bool free = disk_->changed.wait_for(
      guard, std::chrono::minutes(1), [&] { return node.lockedBy == 0 || node.lockedBy == run_; });
  --disk_->waiting;
  if (!free) {
    return ETIMEDOUT;
  }
  node.lockedBy = run_;
  return 0;
}

int FakeFolder::identify(LockFile file, platform::Entry& entry) {
  if (const int failure = enter("identify", kLockName); failure != 0) {
    return failure;
  }
  entry = platform::Entry{EntryKind::File};
  entry.volume = 1;
  // The id matches what look reports for the name, so a caller can check that the name still leads
  // to the file it opened.
  entry.index = lockFiles_.at(file - 1)->id;
  return 0;
}

int FakeFolder::removeLockFile(LockFile file) {
  if (const int failure = enter("removeLockFile", kLockName); failure != 0) {
    return failure;
  }
  const auto found = disk_->names.find(kLockName);
  // The name is removed only while it still leads to the opened node; a lock file put there since
  // then stays.
  if (found != disk_->names.end() && found->second == lockFiles_.at(file - 1)) {
    disk_->names.erase(found);
  }
  return 0;
}

void FakeFolder::unlock(const std::shared_ptr<Node>& file) {
  const std::lock_guard<std::mutex> guard(disk_->mutex);
  if (file->lockedBy == run_) {
    file->lockedBy = 0;
    disk_->changed.notify_all();
  }
}

void FakeFolder::closeLockFile(LockFile file) {
  static_cast<void>(enter("closeLockFile", kLockName)); // nothing to fail
  unlock(lockFiles_.at(file - 1));
}

void FakeFolder::pause() {
  // Only logs, giving a script a call number to kill or act at; any injected failure is dropped.
  static_cast<void>(enter("pause", kLockName));
}

int FakeFolder::takeFolder(platform::WhenHeld whenHeld, std::string& failed) {
  constexpr unsigned kTries = 50;
  LockFile held = 0;
  const int error = platform::takeFolderLock(*this, kLockName, whenHeld, kTries, held, failed);
  // lock_ keeps the handle only on success, which is why letFolderGo does nothing while it is 0.
  lock_ = error == 0 ? held : 0;
  return error;
}

void FakeFolder::letFolderGo() {
  if (lock_ != 0) {
    platform::letFolderLockGo(*this, lock_);
    lock_ = 0;
  }
}

int FakeFolder::waitForJournal(std::string_view name) {
  if (const int failure = enter("waitForJournal", name); failure != 0) {
    return failure;
  }
  // Waiting for the live run's journal ends that run, so later adoptJournal calls on this name
  // return 0.
  if (name == liveJournal) {
    liveJournal.clear();
  }
  return 0;
}

// Only the second name is made, and the new file is its node, which takeAccess then changes
// directly.
int FakeFolder::makeNew(std::string_view /*name*/, std::string_view other, NewFile& file) {
  const int error = make(other, enter("makeNew", other));
  if (error == 0) {
    file = disk_->names.find(other)->second;
  }
  return error;
}

int FakeFolder::takeAccess(std::string_view name, NewFile file) {
  if (const int failure = enter("takeAccess", name); failure != 0) {
    return failure;
  }
  // When the old name is absent, the new file keeps its own access and 0 is still returned.
  if (const Node* old = at(std::string(name)); old != nullptr) {
    file->access = old->access;
  }
  return 0;
}

} // namespace dravenik::test
