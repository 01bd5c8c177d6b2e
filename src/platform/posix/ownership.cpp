#include "platform/posix/ownership.h"

#include "constants.h"
#include "platform/posix/lock.h"
#include "platform/posix/system_calls.h"
#include "platform/raw_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#if DRAVENIK_ACL_LINUX
#include <sys/xattr.h>
#endif
#include <unistd.h>
#include <vector>

namespace dravenik::platform::posix {

namespace {

#if DRAVENIK_ACL_LINUX
/// Where the access control list of a file is kept among its attributes.
constexpr const char* kAccessAclAttribute = XATTR_NAME_POSIX_ACL_ACCESS;
#endif

/// The stored Linux list: a 4-byte version, then 8-byte entries (tag,
/// permissions, id), little-endian on every host.
constexpr std::size_t kAclHeaderSize = 4;
constexpr std::size_t kAclEntrySize = 8;
constexpr unsigned kAclNamedUser = 0x02;
constexpr unsigned kAclGroupObject = 0x04;
constexpr unsigned kAclNamedGroup = 0x08;
constexpr unsigned kAclMask = 0x10;
constexpr unsigned kAclAllPermissions = 07;
constexpr unsigned kOwnerBitsShift = 6;
constexpr unsigned kGroupBitsShift = 3;

/// The file system has no such call, or keeps no such thing (FAT, some
/// network and FUSE file systems).
bool unsupported(int error) {
  return error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

/// The process may not give the new file this, or the file system cannot
/// hold it: the new file goes without, and is narrowed instead.
bool mayNotSet(int error) {
  return error == EPERM || error == EACCES || error == EINVAL || unsupported(error);
}

/// The old file, read without ever opening it for reading where the
/// system lets a descriptor that only names it be read through /proc (no
/// side effect, no read permission needed); elsewhere, opened for reading
/// when its access list or attributes are read, and only then.
class OldFile {
public:
  OldFile() = default;
  OldFile(const OldFile&) = delete;
  OldFile& operator=(const OldFile&) = delete;
  ~OldFile() {
    for (const int fd : {named_, opened_}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }

  /// Takes hold of what stands at name in folder. Returns 0, with stands()
  /// telling whether that is a regular file, or the error.
  int open(int folder, const std::string& name) {
    // Looked at first: where nothing stands, no descriptor is needed.
    if (::fstatat(folder, name.c_str(), &info_, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? 0 : lastError();
    }
    if (!S_ISREG(info_.st_mode)) {
      return 0;
    }
#if DRAVENIK_NAME_ONLY_DESCRIPTORS
    named_ = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (named_ < 0) {
      return errno == ENOENT ? 0 : lastError();
    }
    if (::fstat(named_, &info_) != 0) {
      return lastError();
    }
    path_ = std::string(kPosixOpenFilePrefix) + std::to_string(named_);
#endif
    folder_ = folder;
    name_ = name;
    regular_ = S_ISREG(info_.st_mode);
    return 0;
  }
  bool stands() const {
    return regular_;
  }
  const struct stat& info() const {
    return info_;
  }

#if DRAVENIK_ACL_LINUX
  /// The names of its attributes: 0, with listed false where the file
  /// system keeps none; or the error.
  int names(std::vector<std::string>& result, bool& listed) {
    std::string list;
    const int error = read(
        [this](char* data, std::size_t size) {
          return opened_ >= 0 ? ::flistxattr(opened_, data, size)
                              : ::listxattr(path_.c_str(), data, size);
        },
        list);
    listed = error == 0;
    if (error != 0) {
      return unsupported(error) ? 0 : error;
    }
    for (std::size_t start = 0; start < list.size();) {
      const std::size_t end = list.find('\0', start);
      result.emplace_back(list, start, end - start);
      start = end == std::string::npos ? list.size() : end + 1;
    }
    return 0;
  }
  /// The value of attribute name: 0, or the error (ENODATA: it has none).
  int value(const char* name, std::string& result) {
    return read(
        [this, name](char* data, std::size_t size) {
          return opened_ >= 0 ? ::fgetxattr(opened_, name, data, size)
                              : ::getxattr(path_.c_str(), name, data, size);
        },
        result);
  }
#else
  /// Attributes other than the access list are carried only where the
  /// system keeps them the Linux way.
  int names(std::vector<std::string>& /*result*/, bool& listed) {
    listed = false;
    return 0;
  }
#endif

#if DRAVENIK_ACL_EXTENDED
  /// What the system answers for a file without an extended list: ENOENT,
  /// or, from some file systems, that it has no such attribute.
  static bool hasNone(int error) {
#if defined(ENOATTR)
    return error == ENOENT || error == ENOATTR;
#else
    return error == ENOENT;
#endif
  }
  /// Its extended access list in the system's own stored form: 0, with an
  /// empty list where it has none; or the error.
  int extendedList(std::string& result) {
    result.clear();
    if (const int error = openForReading(); error != 0) {
      return error;
    }
    acl_t acl = ::acl_get_fd_np(opened_, ACL_TYPE_EXTENDED);
    if (acl == nullptr) {
      return hasNone(errno) ? 0 : lastError();
    }
    const ssize_t size = ::acl_size(acl);
    int error = size < 0 ? lastError() : 0;
    if (error == 0) {
      result.resize(static_cast<std::size_t>(size));
      const ssize_t got = ::acl_copy_ext_native(result.data(), acl, size);
      error = got < 0 ? lastError() : 0;
      result.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    }
    ::acl_free(acl);
    return error;
  }
#endif

private:
  /// Opens the file for reading, once, checking that it is the one looked at.
  int openForReading() {
    if (opened_ >= 0) {
      return 0;
    }
    opened_ =
        ::openat(folder_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat opened {};
    if (opened_ < 0 || ::fstat(opened_, &opened) != 0) {
      return lastError();
    }
    if (opened.st_dev != info_.st_dev || opened.st_ino != info_.st_ino) {
      return kErrorNotRegularFile; // another file took its name meanwhile
    }
    return 0;
  }
#if DRAVENIK_ACL_LINUX
  /// Reads through /proc, or, where there is none, through the file opened
  /// for reading.
  template <typename Read> int read(Read read, std::string& result) {
    const int error = opened_ >= 0 || !path_.empty() ? readSized(read, result) : ENOENT;
    if (error != ENOENT || opened_ >= 0) {
      return error;
    }
    if (const int failed = openForReading(); failed != 0) {
      return failed;
    }
    return readSized(read, result);
  }
  /// Asks for the size, then reads; again if it grew meanwhile.
  template <typename Read> static int readSized(Read read, std::string& result) {
    for (;;) {
      const ssize_t size = read(nullptr, 0);
      if (size < 0) {
        return lastError();
      }
      result.resize(static_cast<std::size_t>(size));
      const ssize_t got = read(result.data(), result.size());
      if (got >= 0) {
        result.resize(static_cast<std::size_t>(got));
        return 0;
      }
      if (errno != ERANGE) {
        return lastError();
      }
    }
  }
#endif

  int named_ = -1;
  int opened_ = -1;
  int folder_ = -1;
  bool regular_ = false;
  std::string name_;
  std::string path_;
  struct stat info_ {};
};

#if DRAVENIK_ACL_LINUX
/// Reads the old file's access control list into acl, empty where it has
/// none. A file system may say that the file has none, or that it keeps no
/// lists; that counts only where the listing of the old file's attributes
/// does not show one: a list shown but not given cannot be carried, and
/// taken as none it could leave the new file wider.
int readAcl(OldFile& old, bool listed, const std::vector<std::string>& names, std::string& acl,
            bool& kept) {
  acl.clear();
  const int error = old.value(kAccessAclAttribute, acl);
  kept = !unsupported(error);
  if (error == 0) {
    return 0;
  }
  const bool shown =
      listed && std::find(names.begin(), names.end(), kAccessAclAttribute) != names.end();
  return (error == ENODATA || unsupported(error)) && !shown ? 0 : error;
}

/// The old file's list as it is now, empty where it has none; 0 or the error.
int currentAcl(OldFile& old, std::string& acl) {
  acl.clear();
  const int error = old.value(kAccessAclAttribute, acl);
  return error == ENODATA || unsupported(error) ? 0 : error;
}

/// Removes a list that the folder handed the new file down. A file system
/// that says it keeps none, where the old file said so too or the new file
/// shows none, had none to hand down.
int removeAcl(int fd, bool listsKept) {
  if (::fremovexattr(fd, kAccessAclAttribute) == 0 || errno == ENODATA) {
    return 0;
  }
  const int error = lastError();
  if (!unsupported(error)) {
    return error;
  }
  if (!listsKept) {
    return 0;
  }
  const ssize_t size = ::fgetxattr(fd, kAccessAclAttribute, nullptr, 0);
  return size < 0 && (errno == ENODATA || unsupported(errno)) ? 0 : error;
}

/// Gives the new file the list acl: 0 or the error.
int setAcl(int fd, const std::string& acl) {
  return ::fsetxattr(fd, kAccessAclAttribute, acl.data(), acl.size(), 0) == 0 ? 0 : lastError();
}
#elif DRAVENIK_ACL_EXTENDED
/// Reads the old file's extended list into acl, empty where it has none; a
/// file system that keeps none (kept false) has none to read.
int readAcl(OldFile& old, bool /*listed*/, const std::vector<std::string>& /*names*/,
            std::string& acl, bool& kept) {
  const int error = old.extendedList(acl);
  kept = !unsupported(error);
  return unsupported(error) ? 0 : error;
}

/// The old file's list as it is now, empty where it has none; 0 or the error.
int currentAcl(OldFile& old, std::string& acl) {
  const int error = old.extendedList(acl);
  return unsupported(error) ? 0 : error;
}

/// Gives the new file the list acl (empty: none at all): 0 or the error.
int setAcl(int fd, const std::string& acl) {
  acl_t list = acl.empty() ? ::acl_init(0) : ::acl_copy_int_native(acl.data());
  if (list == nullptr) {
    return lastError();
  }
  const int error = ::acl_set_fd_np(fd, list, ACL_TYPE_EXTENDED) == 0 ? 0 : lastError();
  ::acl_free(list);
  return error;
}

/// Removes a list that the folder handed the new file down. A file system
/// that keeps none had none to hand down.
int removeAcl(int fd, bool listsKept) {
  acl_t handed = ::acl_get_fd_np(fd, ACL_TYPE_EXTENDED);
  if (handed == nullptr) {
    return OldFile::hasNone(errno) || !listsKept || unsupported(errno) ? 0 : lastError();
  }
  ::acl_free(handed);
  return setAcl(fd, {});
}
#else
/// No list is known here: owner, group and permission bits are all a file has.
int readAcl(OldFile& /*old*/, bool /*listed*/, const std::vector<std::string>& /*names*/,
            std::string& acl, bool& kept) {
  acl.clear();
  kept = false;
  return 0;
}

int currentAcl(OldFile& /*old*/, std::string& acl) {
  acl.clear();
  return 0;
}

int removeAcl(int /*fd*/, bool /*listsKept*/) {
  return 0;
}

int setAcl(int /*fd*/, const std::string& /*acl*/) {
  return ENOTSUP;
}
#endif

unsigned littleEndian16(std::string_view bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) |
         (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8);
}

/// The most that permission bits alone can give, with no list on the new
/// file, without opening it wider for anybody than the old file (mode
/// with the stored list acl, or none) was. For a Linux list: the owner
/// keeps the owner's bits; the owning group gets its entry within the
/// mask, but no more than any named user (who may be one of its members);
/// others get their own entry, but no more than any named user or group.
/// A group that is not kept gets nothing, and its members, now others,
/// bound the others.
unsigned narrowest(unsigned mode, std::string_view acl, bool groupKept) {
#if DRAVENIK_ACL_EXTENDED
  if (!acl.empty()) {
    // An extended list allows or denies anything to any user or group, in
    // order: without it, nobody but the owner is given anything, so that no
    // one may do more than the list let them.
    return mode & (kAclAllPermissions << kOwnerBitsShift);
  }
#endif
  unsigned group = (mode >> kGroupBitsShift) & kAclAllPermissions;
  unsigned other = mode & kAclAllPermissions;
  unsigned mask = kAclAllPermissions;
  unsigned users = kAclAllPermissions;
  unsigned groups = kAclAllPermissions;
  bool namedUsers = false;
  bool namedGroups = false;
  for (std::size_t at = kAclHeaderSize; at + kAclEntrySize <= acl.size(); at += kAclEntrySize) {
    const unsigned tag = littleEndian16(acl, at);
    const unsigned permissions = littleEndian16(acl, at + 2) & kAclAllPermissions;
    if (tag == kAclGroupObject) {
      group = permissions;
    } else if (tag == kAclMask) {
      mask = permissions;
    } else if (tag == kAclNamedUser) {
      users &= permissions;
      namedUsers = true;
    } else if (tag == kAclNamedGroup) {
      groups &= permissions;
      namedGroups = true;
    }
  }
  // What the least of the named users and groups may do, within the mask.
  const unsigned userBound = namedUsers ? users & mask : kAclAllPermissions;
  const unsigned groupBound = namedGroups ? groups & mask : kAclAllPermissions;
  group &= mask & userBound;
  other &= userBound & groupBound;
  if (!groupKept) {
    other &= group;
    group = 0;
  }
  return (mode & (kAclAllPermissions << kOwnerBitsShift)) | (group << kGroupBitsShift) | other;
}

/// Sets fd's permission bits to mode. A file system that keeps no modes
/// is no failure where the file is no wider than mode already.
int setMode(int fd, unsigned mode) {
  if (::fchmod(fd, static_cast<mode_t>(mode)) == 0) {
    return 0;
  }
  const int error = lastError();
  struct stat now {};
  if (!unsupported(error) || ::fstat(fd, &now) != 0 ||
      (now.st_mode & kPosixPermissionBits & ~mode) != 0) {
    return error;
  }
  return 0;
}

bool sameChangeTime(const OldAccess& seen, const struct stat& now) {
  return changeTime(now).tv_sec == seen.changedSeconds &&
         changeTime(now).tv_nsec == seen.changedNanoseconds;
}

/// The same file as seen, with the same mode, owner and group.
bool sameIdentity(const OldAccess& seen, const struct stat& now) {
  return seen.stood && static_cast<std::uint64_t>(now.st_dev) == seen.device &&
         static_cast<std::uint64_t>(now.st_ino) == seen.inode && now.st_mode == seen.mode &&
         now.st_uid == seen.owner && now.st_gid == seen.group;
}

/// True when the old file at name is the one seen and its list, read
/// without an error, is still the one seen; notes its change time then.
bool sameAcl(int folder, const std::string& name, OldAccess& seen) {
  OldFile old;
  std::string acl;
  if (old.open(folder, name) != 0 || !old.stands() || !sameIdentity(seen, old.info())) {
    return false;
  }
  if (currentAcl(old, acl) != 0 || acl != seen.acl) {
    return false;
  }
  seen.changedSeconds = changeTime(old.info()).tv_sec;
  seen.changedNanoseconds = changeTime(old.info()).tv_nsec;
  return true;
}

} // namespace

int creationMode(int folder, const std::string& name, unsigned& mode) {
  mode = kPosixCreateMode;
  struct stat old {};
  if (::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? 0 : lastError();
  }
  if (S_ISREG(old.st_mode)) {
    mode = old.st_mode & kPosixPermissionBits;
  }
  return 0;
}

int takeOver(int folder, const std::string& name, int fd, OldAccess& seen) {
  seen = OldAccess{};
  OldFile source;
  if (const int error = source.open(folder, name); error != 0 || !source.stands()) {
    return error; // nothing of an owner's to keep, or the error
  }
  const struct stat& old = source.info();
  std::vector<std::string> names;
  bool listed = false;
  if (const int error = source.names(names, listed); error != 0) {
    return error;
  }
  std::string acl;
  bool listsKept = true;
  if (const int error = readAcl(source, listed, names, acl, listsKept); error != 0) {
    return error;
  }
  struct stat fresh {};
  if (::fstat(fd, &fresh) != 0) {
    return lastError();
  }
  bool groupKept = fresh.st_gid == old.st_gid;
  if (fresh.st_uid != old.st_uid || !groupKept) {
    // Owner and group together, or else the group alone (one the user
    // belongs to): a user may not give a file away.
    if (::fchown(fd, old.st_uid, old.st_gid) == 0) {
      groupKept = true;
    } else if (!mayNotSet(errno)) {
      return lastError();
    } else if (!groupKept) {
      groupKept = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
      if (!groupKept && !mayNotSet(errno)) {
        return lastError();
      }
    }
  }
  if (const int error = removeAcl(fd, listsKept); error != 0) {
    return error;
  }
  const unsigned mode = old.st_mode & kPosixPermissionBits;
  // A list goes only with its own group: on another it would open the file to that one.
  const bool carried = !acl.empty() && groupKept;
  if (const int error = setMode(fd, carried ? mode : narrowest(mode, acl, groupKept)); error != 0) {
    return error;
  }
  if (const int error = carried ? setAcl(fd, acl) : 0; error != 0) {
    if (!mayNotSet(error)) {
      return error;
    }
    if (const int narrowed = setMode(fd, narrowest(mode, acl, groupKept)); narrowed != 0) {
      return narrowed;
    }
  }
#if DRAVENIK_ACL_LINUX
  for (const std::string& attribute : names) {
    std::string value;
    if (attribute == kAccessAclAttribute) {
      continue;
    }
    if (const int error = source.value(attribute.c_str(), value); error != 0) {
      if (error == ENODATA) {
        continue; // removed meanwhile
      }
      return error;
    }
    if (::fsetxattr(fd, attribute.c_str(), value.data(), value.size(), 0) != 0 &&
        !mayNotSet(errno)) {
      return lastError();
    }
  }
#endif
  seen.stood = true;
  seen.device = static_cast<std::uint64_t>(old.st_dev);
  seen.inode = static_cast<std::uint64_t>(old.st_ino);
  seen.mode = old.st_mode;
  seen.owner = old.st_uid;
  seen.group = old.st_gid;
  seen.changedSeconds = changeTime(old).tv_sec;
  seen.changedNanoseconds = changeTime(old).tv_nsec;
  seen.acl = std::move(acl);
  return 0;
}

int refreshAccess(int folder, const std::string& name, const std::string& staged, OldAccess& seen) {
  struct stat now {};
  if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? 0 : lastError();
  }
  if (!S_ISREG(now.st_mode) ||
      (sameIdentity(seen, now) && (sameChangeTime(seen, now) || sameAcl(folder, name, seen)))) {
    return 0;
  }
  const int fd = ::openat(folder, staged.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return lastError();
  }
  struct stat made {};
  int error = 0;
  if (::fstat(fd, &made) != 0) {
    error = lastError();
  } else if (!S_ISREG(made.st_mode)) {
    error = kErrorNotRegularFile;
  } else {
    error = takeOver(folder, name, fd, seen);
  }
  if (::close(fd) != 0 && error == 0) {
    error = lastError();
  }
  return error;
}

} // namespace dravenik::platform::posix
