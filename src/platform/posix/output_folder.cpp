#include "platform/output_folder.h"

#include "constants.h"
#include "platform/commit_protocol.h"
#include "platform/posix/folder_host.h"
#include "platform/posix/held_stops.h"
#include "platform/posix/lock.h"
#include "platform/posix/ownership.h"
#include "platform/stop_requests.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dravenik::platform {

namespace {

using commit::withSuffix;
using posix::lastError;

} // namespace

OutputFolder::~OutputFolder() {
  discard();
  if (folder_ >= 0) {
    ::close(folder_); // lets the lock go
  }
}

int OutputFolder::open(const std::string& directory, WhenHeld whenHeld) {
  failed_ = kIncludeFileName;
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return lastError();
  }
  if (const int error = whenHeld == WhenHeld::Wait
                            ? posix::lockWaiting(fd, LOCK_EX, stopRequested, kErrorStopped)
                            : posix::lockWithoutWaiting(fd, LOCK_EX, kErrorDirectoryInUse);
      error != 0) {
    ::close(fd);
    return error;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = lastError();
    ::close(fd);
    return error;
  }
  folder_ = fd;
  volume_ = static_cast<std::uint64_t>(info.st_dev);
  index_ = static_cast<std::uint64_t>(info.st_ino);
  posix::FolderHost host(fd);
  {
    // Stops wait while a killed run's commit is put right, as they do for a commit.
    const posix::HeldStops held;
    if (const int error = repair(host, failed_); error != 0) {
      return error;
    }
  }
  // New files of a killed run: nobody else writes them while the folder is ours.
  removeStaged(host);
  return 0;
}

bool OutputFolder::isSameAs(const std::string& directory) const {
  struct stat info {};
  return folder_ >= 0 && ::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         static_cast<std::uint64_t>(info.st_dev) == volume_ &&
         static_cast<std::uint64_t>(info.st_ino) == index_;
}

int OutputFolder::create(std::string_view name, RawFile& file) {
  file.close();
  const std::string staged = withSuffix(name, kStagingSuffix);
  // What is in the way at the staging name is named by its own path, since
  // the user finds nothing wrong at the output's.
  auto failure = [&]() {
    const int error = lastError();
    struct stat info {};
    failed_ = ::fstatat(folder_, staged.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
                  ? staged
                  : std::string(name);
    return error;
  };
  if (::unlinkat(folder_, staged.c_str(), 0) != 0 && errno != ENOENT) {
    return failure();
  }
  unsigned mode = 0;
  if (const int error = posix::creationMode(folder_, std::string(name), mode); error != 0) {
    failed_ = name;
    return error;
  }
  // O_EXCL with O_NOFOLLOW: always a new file of our own, never one that a
  // link placed here meanwhile points at.
  const int fd =
      ::openat(folder_, staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    return failure();
  }
  failed_ = name;
  made_.emplace_back(name);
  file.handle_ = fd;
  file.startWriteBack_ = true;
  // Before a byte is written: the new file is never more open than the old.
  return posix::takeOver(folder_, made_.back(), fd, access_[made_.back()]);
}

int OutputFolder::openNew(std::string_view name, RawFile& file) const {
  file.close();
  const int fd = ::openat(folder_, withSuffix(name, kStagingSuffix).c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return lastError();
  }
  file.handle_ = fd;
  return 0;
}

int OutputFolder::commit() {
  const posix::HeldStops held;
  failed_.clear();
  if (stopRequested()) {
    return kErrorStopped; // asked to stop before anything moved: nothing does
  }
  posix::FolderHost host(folder_, &access_);
  const int error = commitFiles(host, made_, failed_);
  if (error == 0) {
    made_.clear();
  }
  return error;
}

void OutputFolder::discard() {
  for (const std::string& name : made_) {
    ::unlinkat(folder_, withSuffix(name, kStagingSuffix).c_str(), 0);
  }
  made_.clear();
  access_.clear();
}

} // namespace dravenik::platform
