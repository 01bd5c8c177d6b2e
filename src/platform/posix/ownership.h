#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace dravenik::platform::posix {

/// What stood at an output's name when its new file last took over its
/// access: enough to tell, when the new file replaces it, whether it changed
/// since. Plain data, so that an output folder on any host can hold one per
/// output; only POSIX hosts fill it.
struct OldAccess {
  /// A regular file stood there; the rest counts only then.
  bool stood = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  /// Its change time, which every change of its access moves on.
  std::int64_t changedSeconds = 0;
  std::int64_t changedNanoseconds = 0;
  /// Its access control list as stored; empty where it had none.
  std::string acl;
};

/// What each output's new file took over, by output name.
using AccessTaken = std::map<std::string, OldAccess, std::less<>>;

/// The permission bits to make the new file for name in folder with: those
/// of the regular file that stands there, so that a new file whose bits the
/// file system cannot set is never wider than it, or else the default for
/// a new file. Returns 0 or the error that kept it from looking.
int creationMode(int folder, const std::string& name, unsigned& mode);

/// Gives the new file open at fd what its owner gave the regular file at
/// name in folder, the way an in-place editor does: owner and group where
/// the process may set them (always as root), permission bits, the access
/// control list and the other extended attributes where the process may
/// set them; seen notes what it took over. It never opens the new file
/// wider than the old one, for anybody: a group that cannot be kept, or a
/// list that cannot be carried, leaves everyone but the owner no more than
/// what the old file let each of them do (group and others then get the
/// least of their own and of every named entry). A list the folder handed
/// the new file down is never kept. A file system that keeps no modes,
/// owners or lists (FAT, some network and FUSE file systems: the call is
/// not implemented or not supported) is no failure where the new file is
/// already no wider than it should be. What of the old file's access
/// cannot be read stops it, with the error: a guess could open the new
/// file wider. Nothing at name, or something other than a regular file,
/// leaves the new file as made. Returns 0 or the error that stopped it.
int takeOver(int folder, const std::string& name, int fd, OldAccess& seen);

/// Carries the access of what stands at name in folder now onto the new
/// file staged at staged (same folder, closed) when it changed since
/// takeOver() or the last call noted it in seen, so that a file narrowed
/// while the run went on stays narrow: called just before the new file
/// replaces it, and once more just after, with name the old file's saved
/// name and staged the output's own. One look at the file when nothing changed, and a read of its
/// access control list only when its change time moved (a second name
/// given to it moves that too). Nothing at name, or something other than a
/// regular file, leaves the new file as it is. Returns 0 or the error that
/// stopped it; the new file must then not replace the old one.
int refreshAccess(int folder, const std::string& name, const std::string& staged, OldAccess& seen);

} // namespace dravenik::platform::posix
