#include "platform/posix/ownership.h"

#include "constants.h"
#include "platform/posix/lock.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace dravenik::platform::posix {

namespace {

/// Where the access control list of a file is kept among its attributes.
constexpr const char* kAccessAclAttribute = "system.posix_acl_access";

/// The stored list: a 4-byte version, then 8-byte entries (tag, permissions,
/// id), little-endian on every host.
constexpr std::size_t kAclHeaderSize = 4;
constexpr std::size_t kAclEntrySize = 8;
constexpr unsigned kAclGroupObject = 0x04;
constexpr unsigned kAclMask = 0x10;
constexpr unsigned kAclAllPermissions = 07;
constexpr unsigned kGroupBitsShift = 3;
constexpr mode_t kGroupBits = 070;

/// The old file's extended attributes, read through a descriptor that
/// never opens it for reading (no side effect, no read permission needed).
class OldFile {
public:
  /// False when the file at name is not the regular file seen as old.
  bool open(int folder, const std::string& name, const struct stat& old) {
    fd_ = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0 || info.st_dev != old.st_dev ||
        info.st_ino != old.st_ino) {
      return false;
    }
    path_ = std::string(kPosixOpenFilePrefix) + std::to_string(fd_);
    return true;
  }
  ~OldFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  OldFile() = default;
  OldFile(const OldFile&) = delete;
  OldFile& operator=(const OldFile&) = delete;

  /// The names of its attributes; false when they cannot be read.
  bool names(std::vector<std::string>& result) const {
    std::string list;
    if (!readSized(
            [&](char* data, std::size_t size) { return ::listxattr(path_.c_str(), data, size); },
            list)) {
      // A file system without attributes has none to keep.
      return errno == ENOTSUP || errno == EOPNOTSUPP;
    }
    for (std::size_t start = 0; start < list.size();) {
      const std::size_t end = list.find('\0', start);
      result.emplace_back(list, start, end - start);
      start = end == std::string::npos ? list.size() : end + 1;
    }
    return true;
  }
  /// The value of attribute name; false when it cannot be read.
  bool value(const std::string& name, std::string& result) const {
    return readSized(
        [&](char* data, std::size_t size) {
          return ::getxattr(path_.c_str(), name.c_str(), data, size);
        },
        result);
  }

private:
  /// Asks for the size, then reads; again if it grew meanwhile.
  template <typename Read> static bool readSized(Read read, std::string& result) {
    for (;;) {
      const ssize_t size = read(nullptr, 0);
      if (size < 0) {
        return false;
      }
      result.resize(static_cast<std::size_t>(size));
      const ssize_t got = read(result.data(), result.size());
      if (got >= 0) {
        result.resize(static_cast<std::size_t>(got));
        return true;
      }
      if (errno != ERANGE) {
        return false;
      }
    }
  }

  int fd_ = -1;
  std::string path_;
};

unsigned littleEndian16(std::string_view bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) |
         (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8);
}

/// The owning group's effective bits under the stored list acl: its own
/// entry within the mask.
mode_t owningGroupBits(std::string_view acl, mode_t mode) {
  unsigned group = (mode & kGroupBits) >> kGroupBitsShift;
  unsigned mask = kAclAllPermissions;
  for (std::size_t at = kAclHeaderSize; at + kAclEntrySize <= acl.size(); at += kAclEntrySize) {
    const unsigned tag = littleEndian16(acl, at);
    const unsigned permissions = littleEndian16(acl, at + 2) & kAclAllPermissions;
    if (tag == kAclGroupObject) {
      group = permissions;
    } else if (tag == kAclMask) {
      mask = permissions;
    }
  }
  return static_cast<mode_t>((group & mask) << kGroupBitsShift);
}

bool mayNotSet(int error) {
  return error == EPERM || error == EACCES || error == ENOTSUP || error == EOPNOTSUPP ||
         error == EINVAL;
}

} // namespace

int takeOver(int folder, const std::string& name, int fd) {
  struct stat old {};
  if (::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(old.st_mode)) {
    return 0; // nothing of an owner's to keep
  }
  struct stat fresh {};
  if (::fstat(fd, &fresh) != 0) {
    return lastError();
  }
  bool groupKept = fresh.st_gid == old.st_gid;
  if (fresh.st_uid != old.st_uid || !groupKept) {
    // Owner and group together, or else the group alone (one the user
    // belongs to): a user may not give a file away.
    const bool given = ::fchown(fd, old.st_uid, old.st_gid) == 0;
    if (!given && errno != EPERM) {
      return lastError();
    }
    groupKept = given || groupKept || ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
  }
  mode_t mode = old.st_mode & kPosixPermissionBits;
  OldFile source;
  std::vector<std::string> names;
  const bool readable = source.open(folder, name, old) && source.names(names);
  std::string acl;
  bool hasAcl = false;
  for (const std::string& attribute : names) {
    hasAcl = hasAcl || (attribute == kAccessAclAttribute && source.value(attribute, acl));
  }
  if (!groupKept || (!readable && (mode & kGroupBits) != 0)) {
    // Another group, or bits that may only be a list's mask: the group gets nothing.
    mode &= ~kGroupBits;
  }
  if (!hasAcl && ::fremovexattr(fd, kAccessAclAttribute) != 0 && errno != ENODATA &&
      !mayNotSet(errno)) {
    return lastError(); // a list the folder handed down is not the old file's
  }
  if (::fchmod(fd, mode) != 0) {
    return lastError();
  }
  if (hasAcl && groupKept && ::fsetxattr(fd, kAccessAclAttribute, acl.data(), acl.size(), 0) != 0) {
    if (!mayNotSet(errno)) {
      return lastError();
    }
    if (::fchmod(fd, (mode & ~kGroupBits) | owningGroupBits(acl, old.st_mode)) != 0) {
      return lastError();
    }
  }
  for (const std::string& attribute : names) {
    std::string value;
    if (attribute != kAccessAclAttribute && source.value(attribute, value) &&
        ::fsetxattr(fd, attribute.c_str(), value.data(), value.size(), 0) != 0 &&
        !mayNotSet(errno)) {
      return lastError();
    }
  }
  return 0;
}

} // namespace dravenik::platform::posix
