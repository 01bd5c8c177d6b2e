#include "support/fake_folder.h"

#include "platform/raw_file.h"

#include <cerrno>

namespace dravenik::test {

using platform::EntryKind;

FakeFolder::Node& FakeFolder::put(const std::string& name, std::string bytes) {
  auto node = std::make_shared<Node>();
  node->bytes = std::move(bytes);
  node->id = nextId_++;
  names_[name] = node;
  return *node;
}

const FakeFolder::Node* FakeFolder::at(const std::string& name) const {
  const auto found = names_.find(name);
  return found == names_.end() ? nullptr : found->second.get();
}

FakeFolder::Node* FakeFolder::at(const std::string& name) {
  const auto found = names_.find(name);
  return found == names_.end() ? nullptr : found->second.get();
}

std::string FakeFolder::listing() const {
  std::string text;
  for (const auto& [name, node] : names_) {
    text += name + "\n";
  }
  return text;
}

void FakeFolder::reset() {
  script = Script{};
  log.clear();
  calls = 0;
  doneMarked = false;
  meddled = false;
  dead_ = false;
  held_.clear();
}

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
    throw Killed{};
  }
  if (calls == script.meddleAt && names_.find(script.meddleName) == names_.end()) {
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

int FakeFolder::make(std::string_view name, int failure) {
  if (failure != 0 && !script.failAfterMaking) {
    return failure;
  }
  if (names_.find(name) != names_.end()) {
    return EEXIST;
  }
  put(std::string(name), "");
  return failure;
}

int FakeFolder::rename(std::string_view name, std::string_view other, bool noReplace, int failure) {
  if (failure != 0) {
    return failure;
  }
  const auto from = names_.find(name);
  if (from == names_.end()) {
    return ENOENT;
  }
  const auto to = names_.find(other);
  if (from->second->pinned || (to != names_.end() && to->second->pinned)) {
    return EPERM;
  }
  if (to != names_.end()) {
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
    if (to->second->readOnly && to->second.use_count() > 1) {
      ++markPerils;
    }
  }
  auto node = from->second;
  names_.erase(from);
  names_[std::string(other)] = node;
  return 0;
}

int FakeFolder::look(std::string_view name, platform::Entry& entry) {
  entry = platform::Entry{};
  if (const int failure = enter("look", name); failure != 0) {
    return failure;
  }
  const auto found = names_.find(name);
  if (found != names_.end()) {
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
  const auto from = names_.find(name);
  if (from == names_.end()) {
    return ENOENT;
  }
  if (noSecondNames || from->second->foreign) {
    return platform::kErrorNoSecondName;
  }
  if (names_.find(other) != names_.end()) {
    return EEXIST;
  }
  names_[std::string(other)] = from->second;
  return 0;
}

int FakeFolder::moveByLink(std::string_view call, std::string_view name, std::string_view other,
                           bool& linked) {
  linked = false;
  if (const int failure = enter(call, name, other); failure != 0) {
    return failure;
  }
  const auto from = names_.find(name);
  if (from == names_.end()) {
    return ENOENT;
  }
  if (names_.find(other) != names_.end()) {
    return EEXIST;
  }
  if (noSecondNames || from->second->foreign) {
    return EPERM; // no hard link either: the move fails, nothing moved
  }
  names_[std::string(other)] = from->second;
  linked = true;
  if (const int failure = enter("dropName", name); failure != 0) {
    names_.erase(std::string(other)); // the file keeps only its first name
    return failure;
  }
  names_.erase(std::string(name));
  return 0;
}

int FakeFolder::moveAside(std::string_view name, std::string_view other) {
  if (movesByLink) {
    bool linked = false;
    return moveByLink("moveAside", name, other, linked);
  }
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
  if (const auto found = names_.find(bare); found != names_.end() && found->second->pinned) {
    return EPERM;
  }
  // A host removes a read-only file by lifting its mark for that step: a
  // file that stays under another name would lose it, were the run killed.
  if (const Node* node = at(bare); node != nullptr && node->readOnly && links(bare) > 1) {
    ++markPerils;
  }
  names_.erase(bare);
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
  const auto from = names_.find(old);
  const auto to = names_.find(fresh);
  if (from == names_.end() || to == names_.end()) {
    return ENOENT;
  }
  to->second->access = from->second->access;
  return 0;
}

int FakeFolder::markReadOnly(std::string_view name) {
  if (const int failure = enter("markReadOnly", name); failure != 0) {
    return failure;
  }
  const auto found = names_.find(name);
  if (found == names_.end()) {
    return ENOENT;
  }
  found->second->readOnly = true;
  return 0;
}

int FakeFolder::namesWith(std::string_view part, std::vector<std::string>& found) {
  if (const int failure = enter("namesWith", part); failure != 0) {
    return failure;
  }
  for (const auto& [name, node] : names_) {
    if (name.find(part) != std::string::npos) {
      found.push_back(name);
    }
  }
  return 0;
}

long FakeFolder::links(const std::string& name) const {
  const auto found = names_.find(name);
  return found == names_.end() ? 0 : found->second.use_count();
}

int FakeFolder::beginJournal(std::string_view name) {
  return make(name, enter("beginJournal", name));
}

int FakeFolder::adoptJournal(std::string_view name) {
  const int failure = enter("adoptJournal", name);
  if (failure != 0) {
    return failure;
  }
  if (names_.find(name) == names_.end()) {
    return ENOENT;
  }
  return name == liveJournal ? platform::kErrorDirectoryInUse : 0;
}

int FakeFolder::markDone(std::string_view name, std::string_view other) {
  if (movesByLink) {
    // Once the done journal is there, even beside the first, the new set stands.
    bool linked = false;
    try {
      const int error = moveByLink("markDone", name, other, linked);
      doneMarked = doneMarked || error == 0;
      return error;
    } catch (const Killed&) {
      doneMarked = doneMarked || linked;
      throw;
    }
  }
  const int error = rename(name, other, true, enter("markDone", name, other));
  doneMarked = doneMarked || error == 0;
  return error;
}

int FakeFolder::endJournal(std::string_view name) {
  if (const int failure = enter("endJournal", name); failure != 0) {
    return failure;
  }
  names_.erase(std::string(name));
  return 0;
}

} // namespace dravenik::test
