#include "platform/posix/folder_host.h"

#include "constants.h"
#include "platform/posix/lock.h"
#include "platform/posix/system_calls.h"
#include "platform/stop_requests.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dravenik::platform::posix {

FolderHost::~FolderHost() {
  if (owned_ && folder_ >= 0) {
    ::close(folder_); // lets the lock go
  }
}

int FolderHost::openFolder(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return lastError();
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = lastError();
    ::close(fd);
    return error;
  }
  folder_ = fd;
  owned_ = true;
  access_ = &ownAccess_;
  volume_ = static_cast<std::uint64_t>(info.st_dev);
  index_ = static_cast<std::uint64_t>(info.st_ino);
  return 0;
}

bool FolderHost::isFolder(const std::string& directory) const {
  struct stat info {};
  return owned_ && ::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         static_cast<std::uint64_t>(info.st_dev) == volume_ &&
         static_cast<std::uint64_t>(info.st_ino) == index_;
}

int FolderHost::takeFolder(WhenHeld whenHeld, std::string& /*failed*/) {
  return whenHeld == WhenHeld::Wait ? lockWaiting(folder_, LOCK_EX, stopRequested, kErrorStopped)
                                    : lockWithoutWaiting(folder_, LOCK_EX, kErrorDirectoryInUse);
}

void FolderHost::letFolderGo() {
  static_cast<void>(::flock(folder_, LOCK_UN));
}

int FolderHost::makeNew(std::string_view name, std::string_view other, NewFile& file) {
  unsigned mode = 0;
  if (const int error = creationMode(folder_, std::string(name), mode); error != 0) {
    return error;
  }
  // O_EXCL with O_NOFOLLOW: always a new file of our own, never one that a
  // link placed here meanwhile points at.
  const int fd = ::openat(folder_, std::string(other).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    return lastError();
  }
  file = fd;
  return 0;
}

int FolderHost::takeAccess(std::string_view name, NewFile file) {
  AccessTaken& taken = access_ != nullptr ? *access_ : ownAccess_;
  return takeOver(folder_, std::string(name), static_cast<int>(file), taken[std::string(name)]);
}

int FolderHost::openForReading(std::string_view name, NewFile& file) const {
  const int fd =
      ::openat(folder_, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return lastError();
  }
  file = fd;
  return 0;
}

int FolderHost::look(std::string_view name, Entry& entry) {
  entry = Entry{};
  struct stat info {};
  if (::fstatat(folder_, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? 0 : lastError();
  }
  entry.kind = S_ISREG(info.st_mode)   ? EntryKind::File
               : S_ISDIR(info.st_mode) ? EntryKind::Folder
                                       : EntryKind::Other;
  entry.empty = S_ISREG(info.st_mode) && info.st_size == 0;
  entry.readOnly = S_ISREG(info.st_mode) && (info.st_mode & kPosixWriteBits) == 0;
  entry.volume = static_cast<std::uint64_t>(info.st_dev);
  entry.index = static_cast<std::uint64_t>(info.st_ino);
  // In a sticky folder only the entry's owner, the folder's and root may
  // rename or remove it.
  const uid_t user = ::geteuid();
  if (user != 0 && info.st_uid != user) {
    struct stat folder {};
    if (::fstat(folder_, &folder) != 0) {
      return lastError();
    }
    entry.pinned = (folder.st_mode & S_ISVTX) != 0 && folder.st_uid != user;
  }
  return 0;
}

int FolderHost::makeMarker(std::string_view name) {
  const std::string bare(name);
  const int fd =
      ::openat(folder_, bare.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               static_cast<mode_t>(kPosixCreateMode));
  if (fd < 0) {
    return lastError();
  }
  if (::close(fd) != 0) {
    // Made but not surely sound: it goes, so that no later run finds it.
    const int error = lastError();
    ::unlinkat(folder_, bare.c_str(), 0);
    return error;
  }
  return 0;
}

int FolderHost::secondName(std::string_view name, std::string_view other) {
  if (::linkat(folder_, std::string(name).c_str(), folder_, std::string(other).c_str(), 0) == 0) {
    return 0;
  }
  switch (errno) {
  case EPERM:      // another user's file under protected_hardlinks; FAT
  case EOPNOTSUPP: // file systems without hard links
  case ENOSYS:
  case EMLINK: // at its link limit
  case EXDEV:
    return kErrorNoSecondName;
  default:
    return lastError();
  }
}

int FolderHost::moveAside(std::string_view name, std::string_view other) {
  const std::string from(name);
  const std::string to(other);
#if DRAVENIK_MOVE_BY_RENAMEAT2
  if (::renameat2(folder_, from.c_str(), folder_, to.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return lastError();
  }
#elif DRAVENIK_MOVE_BY_RENAMEATX
  if (::renameatx_np(folder_, from.c_str(), folder_, to.c_str(), RENAME_EXCL) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOTSUP && errno != ENOSYS) {
    return lastError();
  }
#endif
  // No such rename here: the second name, which the kernel never gives over
  // a taken one, then the first name goes. A look then a plain rename would
  // replace whatever another program put there in between. Where the file
  // system has no hard links either, the move fails with the link's error.
  if (::linkat(folder_, from.c_str(), folder_, to.c_str(), 0) != 0) {
    return lastError();
  }
  if (::unlinkat(folder_, from.c_str(), 0) != 0) {
    const int error = lastError();
    ::unlinkat(folder_, to.c_str(), 0); // the file keeps only its first name, as before
    return error;
  }
  return 0;
}

int FolderHost::replace(std::string_view name, std::string_view other) {
  return ::renameat(folder_, std::string(name).c_str(), folder_, std::string(other).c_str()) == 0
             ? 0
             : lastError();
}

int FolderHost::remove(std::string_view name) {
  return ::unlinkat(folder_, std::string(name).c_str(), 0) == 0 || errno == ENOENT ? 0
                                                                                   : lastError();
}

int FolderHost::keepAccess(std::string_view old, std::string_view fresh) {
  if (access_ == nullptr) {
    return 0;
  }
  // The new file at its staging name, or already at the output's own.
  const std::string_view name = fresh.ends_with(kStagingSuffix)
                                    ? fresh.substr(0, fresh.size() - kStagingSuffix.size())
                                    : fresh;
  const auto taken = access_->find(name);
  if (taken == access_->end()) {
    return 0;
  }
  return refreshAccess(folder_, std::string(old), std::string(fresh), taken->second);
}

int FolderHost::markReadOnly(std::string_view name) {
  const std::string bare(name);
  struct stat seen {};
  if (::fstatat(folder_, bare.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
    return lastError();
  }
  if (!S_ISREG(seen.st_mode) || (seen.st_mode & kPosixWriteBits) == 0) {
    return 0;
  }
  // Opened as itself, never a file that a link placed here points at; for
  // writing where the owner may not read it.
  constexpr int kAsItself = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::openat(folder_, bare.c_str(), O_RDONLY | kAsItself);
  if (fd < 0 && errno == EACCES) {
    fd = ::openat(folder_, bare.c_str(), O_WRONLY | kAsItself);
  }
  if (fd < 0) {
    return lastError();
  }
  struct stat info {};
  int error = ::fstat(fd, &info) == 0 ? 0 : lastError();
  if (error == 0 && S_ISREG(info.st_mode) && (info.st_mode & kPosixWriteBits) != 0 &&
      ::fchmod(fd, info.st_mode & kPosixPermissionBits & ~kPosixWriteBits) != 0) {
    error = lastError();
  }
  ::close(fd);
  return error;
}

int FolderHost::namesWith(std::string_view part, std::vector<std::string>& found) {
  // A descriptor of its own: the listing closes it, and the folder's stays.
  const int fd = ::openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return lastError();
  }
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    const int error = lastError();
    ::close(fd);
    return error;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.find(part) != std::string_view::npos) {
      found.emplace_back(name);
    }
    errno = 0;
  }
  const int error = errno;
  ::closedir(listing);
  return error;
}

} // namespace dravenik::platform::posix
