#pragma once

#include "platform/commit_protocol.h"
#include "platform/output_steps.h"
#include "platform/posix/held_stops.h"
#include "platform/posix/ownership.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dravenik::platform::posix {

/// The output folder's primitives (see output_steps.h and
/// commit_protocol.h) on the folder open as a descriptor: every call works
/// on a bare name inside it, never on a path, and never follows a link.
class FolderHost {
public:
  /// An open file's descriptor.
  using NewFile = std::intptr_t;

  /// Holds no folder until openFolder().
  FolderHost() = default;
  /// folder stays the caller's to close; access, where given, is what the
  /// new files took over from the old ones when they were made.
  explicit FolderHost(int folder, AccessTaken* access = nullptr)
      : folder_(folder), access_(access) {}
  /// Closes the folder that openFolder() opened, letting its lock go.
  ~FolderHost();
  FolderHost(const FolderHost&) = delete;
  FolderHost& operator=(const FolderHost&) = delete;

  /// Opens the folder at directory (used exactly as typed) for the calls
  /// below; the new files' access is then kept here.
  int openFolder(const std::string& directory);
  /// True when directory leads to the folder held open, whatever its path.
  bool isFolder(const std::string& directory) const;
  /// flock on the folder itself: nothing is made in it to hold it.
  int takeFolder(WhenHeld whenHeld, std::string& failed);
  void letFolderGo();
  /// The folder's lock is the one hold on a commit here.
  int waitForJournal(std::string_view /*name*/) { return 0; }
  HeldStops holdStops() { return HeldStops{}; }
  /// With the old file's permission bits where one stands, so that a new
  /// file whose bits the file system cannot set is never wider than it.
  int makeNew(std::string_view name, std::string_view other, NewFile& file);
  int takeAccess(std::string_view name, NewFile file);
  /// Opens the new file at name for reading.
  int openForReading(std::string_view name, NewFile& file) const;

  /// Takes root for the one user that a sticky folder lets move anything.
  int look(std::string_view name, Entry& entry);
  int makeMarker(std::string_view name);
  /// A hard link; protected_hardlinks, a file system without hard links and
  /// a file at its link limit give kErrorNoSecondName.
  int secondName(std::string_view name, std::string_view other);
  /// A rename that never replaces (renameat2 with RENAME_NOREPLACE, or
  /// renameatx_np with RENAME_EXCL, where the system has one); where the
  /// system, the file system or the kernel lacks it (EINVAL, ENOSYS,
  /// ENOTSUP), a hard link at other, never over anything, then name goes:
  /// never a rename that could replace. Without hard links too (EPERM,
  /// EOPNOTSUPP, ...) it fails with that error and moves nothing; killed
  /// between the two steps, the file stands at both names.
  int moveAside(std::string_view name, std::string_view other);
  int replace(std::string_view name, std::string_view other);
  int remove(std::string_view name);
  /// Nothing on this host holds a file against its deletion or renaming.
  int hold(std::string_view /*name*/) { return 0; }
  void release(std::string_view /*name*/) {}
  /// Carries the old file's access as it stands now onto the new file, at
  /// NAME.dravenik-new or already at NAME, when it changed since the new
  /// file was made or last took it over.
  int keepAccess(std::string_view old, std::string_view fresh);
  /// Takes every write permission away, as a Windows host sharing the
  /// folder marks a file read-only; a file with none already stays as it is.
  int markReadOnly(std::string_view name);
  int namesWith(std::string_view part, std::vector<std::string>& found);
  int beginJournal(std::string_view name) { return makeMarker(name); }
  /// The folder's lock is the one hold on a commit: a journal found is a
  /// killed run's.
  int adoptJournal(std::string_view /*name*/) { return 0; }
  int markDone(std::string_view name, std::string_view other) { return moveAside(name, other); }
  int endJournal(std::string_view name) { return remove(name); }

private:
  int folder_ = -1;
  AccessTaken* access_ = nullptr;
  /// Set when openFolder() opened folder_: the access taken is kept in ownAccess_.
  bool owned_ = false;
  AccessTaken ownAccess_;
  /// What the folder is, for isFolder().
  std::uint64_t volume_ = 0;
  std::uint64_t index_ = 0;
};

static_assert(OutputFolderHost<FolderHost>);

} // namespace dravenik::platform::posix
