#include "platform/output_folder.h"

#include "constants.h"
#include "platform/commit_protocol.h"
#include "platform/windows/folder_host.h"
#include "platform/windows/lock.h"
#include "platform/windows/system.h"
#include "platform/windows/win32_constants.h"

#include <algorithm>
#include <cerrno>
#include <vector>
#include <windows.h>

namespace dravenik::platform {

/// What a taken output folder holds on to.
struct OutputFolder::Held {
  /// The folder itself, opened without FILE_SHARE_DELETE: nobody can rename
  /// or remove it while the run lasts, so its path keeps leading to it.
  HANDLE folder = INVALID_HANDLE_VALUE;
  /// The folder's lock file (kWindowsLockFileName), with its far byte
  /// locked: the run's hold on the folder. The file system (or the server of
  /// a network share) refuses a second run that byte, whichever session,
  /// user or machine it comes from. No output's file: a run that waits for
  /// it, or loses the race to it, has made and written nothing.
  HANDLE lock = INVALID_HANDLE_VALUE;
};

namespace {

using commit::withSuffix;
using windows::FolderHost;
using windows::kShareAll;

/// Why the folder at path cannot be opened as a folder: a file where the
/// folder should be is "not a directory", as on POSIX hosts.
int folderError(DWORD error, std::wstring path) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
      error == ERROR_INVALID_NAME || error == ERROR_DIRECTORY) {
    while (path.size() > 1 && path.back() == kWindowsPathSeparator) {
      path.pop_back();
    }
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return ENOTDIR;
    }
  }
  return windows::errorCode(error);
}

/// The whole index of the file that info describes.
std::uint64_t indexOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<std::uint64_t>(info.nFileIndexHigh) << kWindowsHighHalfShift) |
         info.nFileIndexLow;
}

/// Waits until no run holds the commit's journal in the folder at directory,
/// under either of its names.
int waitForJournal(const std::string& directory) {
  for (const std::string_view name : {kCommitJournalName, kCommitDoneName}) {
    std::wstring path;
    int error = windows::pathIn(directory, name, path);
    if (error == 0) {
      error = windows::waitForLockAt(path, kWindowsLockOffset);
    }
    if (error != 0) {
      return error;
    }
  }
  return 0;
}

} // namespace

OutputFolder::~OutputFolder() {
  discard();
  if (held_ != nullptr) {
    windows::LockHost host(directory_);
    letFolderLockGo(host, held_->lock);
    ::CloseHandle(held_->folder);
    delete held_;
  }
}

int OutputFolder::open(const std::string& directory, WhenHeld whenHeld) {
  failed_ = kIncludeFileName;
  std::wstring path;
  if (const int error = windows::pathIn(directory, "", path); error != 0) {
    return error;
  }
  // Listing, reading and writing inside stay open to everyone.
  const HANDLE folder = ::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    return folderError(::GetLastError(), path);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  int error = ::GetFileInformationByHandle(folder, &info) ? 0 : windows::lastError();
  if (error == 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error = ENOTDIR;
  }
  HANDLE lock = INVALID_HANDLE_VALUE;
  if (error == 0) {
    windows::LockHost host(directory);
    error =
        takeFolderLock(host, kWindowsLockFileName, whenHeld, kWindowsLockOpenTries, lock, failed_);
  }
  bool journalHeld = false;
  if (error == 0) {
    FolderHost host(directory);
    error = repair(host, failed_);
    // A run of another host, which this lock does not hold back, may still
    // be clearing its commit's names.
    journalHeld = error == kErrorDirectoryInUse && whenHeld == WhenHeld::Wait;
  }
  if (error != 0) {
    if (lock != INVALID_HANDLE_VALUE) {
      windows::LockHost host(directory);
      letFolderLockGo(host, lock);
    }
    ::CloseHandle(folder);
    if (journalHeld) {
      error = waitForJournal(directory);
      return error != 0 ? error : open(directory, whenHeld);
    }
    return error;
  }
  held_ = new Held{folder, lock};
  directory_ = directory;
  volume_ = info.dwVolumeSerialNumber;
  index_ = indexOf(info);
  // New files of a killed run: nobody else writes them while the folder is
  // ours. What a killed run stepped aside for deletion, the repair removed.
  FolderHost host(directory_);
  removeStaged(host);
  return 0;
}

bool OutputFolder::isSameAs(const std::string& directory) const {
  std::wstring path;
  if (held_ == nullptr || windows::pathIn(directory, "", path) != 0) {
    return false;
  }
  // Attributes only: such an open takes no part in sharing.
  const HANDLE other = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (other == INVALID_HANDLE_VALUE) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(other, &info) != 0;
  ::CloseHandle(other);
  return known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         info.dwVolumeSerialNumber == volume_ && indexOf(info) == index_;
}

int OutputFolder::create(std::string_view name, RawFile& file) {
  file.close();
  failed_ = name;
  if (held_ == nullptr) {
    return kErrorDirectoryInUse; // the folder was not taken
  }
  const std::string staged = withSuffix(name, kStagingSuffix);
  FolderHost host(directory_);
  // CREATE_NEW: always a new file of our own, never one that a link placed
  // here meanwhile points at.
  HANDLE made = INVALID_HANDLE_VALUE;
  int error = host.remove(staged);
  if (error == 0) {
    error = host.open(staged, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, made);
  }
  if (error != 0) {
    // What is in the way at the staging name is named by its own path,
    // since the user finds nothing wrong at the output's.
    Entry entry;
    if (host.look(staged, entry) == 0 && entry.kind != EntryKind::Missing) {
      failed_ = staged;
    }
    return error;
  }
  file.handle_ = reinterpret_cast<std::intptr_t>(made);
  if (std::find(made_.begin(), made_.end(), name) == made_.end()) {
    made_.emplace_back(name);
  }
  return 0;
}

int OutputFolder::openNew(std::string_view name, RawFile& file) const {
  file.close();
  HANDLE opened = nullptr;
  if (const int error = FolderHost(directory_)
                            .open(withSuffix(name, kStagingSuffix), GENERIC_READ, kShareAll,
                                  OPEN_EXISTING, opened);
      error != 0) {
    return error;
  }
  file.handle_ = reinterpret_cast<std::intptr_t>(opened);
  if (::GetFileType(opened) != FILE_TYPE_DISK) {
    file.close();
    return kErrorNotRegularFile;
  }
  return 0;
}

int OutputFolder::commit() {
  failed_.clear();
  if (stopRequested()) {
    return kErrorStopped; // asked to stop before anything moved: nothing does
  }
  if (held_ == nullptr) {
    failed_ = made_.empty() ? std::string(kIncludeFileName) : made_.front();
    return kErrorDirectoryInUse;
  }
  // A stop request waits: the console handler only notes it.
  FolderHost host(directory_);
  const int error = commitFiles(host, made_, failed_);
  if (error == 0) {
    made_.clear();
  }
  return error;
}

void OutputFolder::discard() {
  if (held_ != nullptr) {
    FolderHost host(directory_);
    for (const std::string& name : made_) {
      static_cast<void>(host.remove(withSuffix(name, kStagingSuffix)));
    }
  }
  made_.clear();
}

} // namespace dravenik::platform
