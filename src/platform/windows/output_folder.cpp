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
  /// The include file's new file, made when the folder is taken. One byte
  /// of it, locked, is the run's hold on the folder: the file system (or the
  /// server of a network share) refuses a second run that byte, whichever
  /// session, user or machine it comes from.
  HANDLE lock = INVALID_HANDLE_VALUE;
  /// True while that file stands under its staging name; once it is in
  /// place, the name is free for the next run and the folder is no longer ours.
  bool lockStaged = true;
};

namespace {

using commit::withSuffix;
using windows::FolderHost;

/// Sharing that never stands in the way of another run or of this one.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

/// The lock file's name: the include file's staging name.
std::string lockName() {
  return withSuffix(kIncludeFileName, kStagingSuffix);
}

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

/// Opens the lock file in the folder at directory, made if missing, and
/// says whether it was there before: always a plain file of its own, never
/// one that a link placed under the name points at.
int openLockFile(const std::string& directory, HANDLE& lock, bool& existed) {
  FolderHost host(directory, false);
  std::wstring path;
  if (const int error = windows::pathIn(directory, lockName(), path); error != 0) {
    return error;
  }
  for (int attempt = 0;; ++attempt) {
    // Shares everything: a second run must get as far as the lock to be
    // told, and this run writes, renames and removes it through other handles.
    const int error =
        host.open(lockName(), GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_ALWAYS, lock);
    if (error == 0) {
      existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
      if (windows::plainFile(lock)) {
        return 0;
      }
      ::CloseHandle(lock);
      lock = INVALID_HANDLE_VALUE;
    } else if (error != EACCES) {
      return error;
    }
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      return EACCES; // the folder refuses a new file
    }
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link) {
      return EISDIR;
    }
    // A link, or a read-only file, under the name is no lock file of a run
    // (a run's never is either): it goes, once.
    if (attempt > 0 || !(link || (attributes & FILE_ATTRIBUTE_READONLY) != 0)) {
      return EACCES;
    }
    if (const int removed = host.remove(lockName()); removed != 0) {
      return removed;
    }
  }
}

/// The whole index of the file that info describes.
std::uint64_t indexOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<std::uint64_t>(info.nFileIndexHigh) << kWindowsHighHalfShift) |
         info.nFileIndexLow;
}

/// True while the file open as file stands at name.
bool standsAt(HANDLE file, FolderHost& host, std::string_view name) {
  Entry held{EntryKind::File};
  Entry entry;
  return windows::identify(file, held) == 0 && host.look(name, entry) == 0 &&
         entry.kind == EntryKind::File && sameFile(held, entry);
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
    ::CloseHandle(held_->lock); // lets the lock go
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
  bool existed = true;
  if (error == 0) {
    error = openLockFile(directory, lock, existed);
  }
  if (error == 0) {
    error = windows::lockFarByte(lock);
    if (error == kErrorDirectoryInUse && whenHeld == WhenHeld::Wait) {
      // Waits for the run that holds the lock file. By then that file may be
      // in place as the include file, or gone: the folder is taken afresh,
      // and each turn waits for another run.
      error = windows::waitForLock(lock, kWindowsLockOffset);
      ::CloseHandle(lock);
      ::CloseHandle(folder);
      return error != 0 ? error : open(directory, whenHeld);
    }
  }
  bool journalHeld = false;
  if (error == 0) {
    FolderHost host(directory, !existed);
    error = repair(host, failed_);
    // A run whose files are in place still clears its commit's names.
    journalHeld = error == kErrorDirectoryInUse && whenHeld == WhenHeld::Wait;
  }
  if (error != 0) {
    // The folder stays as it was found: only a lock file made here goes.
    if (!existed) {
      static_cast<void>(FolderHost(directory, false).remove(lockName()));
    }
    if (lock != INVALID_HANDLE_VALUE) {
      ::CloseHandle(lock);
    }
    ::CloseHandle(folder);
    if (journalHeld) {
      error = waitForJournal(directory);
      return error != 0 ? error : open(directory, whenHeld);
    }
    return error;
  }
  held_ = new Held{folder, lock, true};
  directory_ = directory;
  volume_ = info.dwVolumeSerialNumber;
  index_ = indexOf(info);
  // Its new files: the include file's is the lock file, ours now. What a
  // killed run stepped aside for deletion, the repair removed.
  FolderHost host(directory_, false);
  removeStaged(host, kIncludeFileName);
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
  if (held_ == nullptr || !held_->lockStaged) {
    return kErrorDirectoryInUse; // not taken, or let go by a commit
  }
  HANDLE made = INVALID_HANDLE_VALUE;
  int error = 0;
  if (name == kIncludeFileName) {
    // The lock file is this new file: the run writes it through a second
    // handle of the same open, which the lock never stands in the way of.
    if (!::DuplicateHandle(::GetCurrentProcess(), held_->lock, ::GetCurrentProcess(), &made, 0,
                           FALSE, DUPLICATE_SAME_ACCESS)) {
      return windows::lastError();
    }
    // Empty, whatever a killed run left in it.
    const LARGE_INTEGER start{};
    if (!::SetFilePointerEx(made, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(made)) {
      error = windows::lastError();
    }
  } else {
    const std::string staged = withSuffix(name, kStagingSuffix);
    FolderHost host(directory_, false);
    // CREATE_NEW: always a new file of our own, never one that a link
    // placed here meanwhile points at.
    error = host.remove(staged);
    if (error == 0) {
      error = host.open(staged, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, made);
    }
    // What is in the way at the staging name is named by its own path,
    // since the user finds nothing wrong at the output's.
    Entry entry;
    if (error != 0 && host.look(staged, entry) == 0 && entry.kind != EntryKind::Missing) {
      failed_ = staged;
    }
  }
  if (made != INVALID_HANDLE_VALUE) {
    file.handle_ = reinterpret_cast<std::intptr_t>(made);
    if (std::find(made_.begin(), made_.end(), name) == made_.end()) {
      made_.emplace_back(name);
    }
  }
  return error;
}

int OutputFolder::openNew(std::string_view name, RawFile& file) const {
  file.close();
  HANDLE opened = nullptr;
  if (const int error = FolderHost(directory_, false)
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
  if (held_ == nullptr || !held_->lockStaged) {
    failed_ = made_.empty() ? std::string(kIncludeFileName) : made_.front();
    return kErrorDirectoryInUse;
  }
  // A stop request waits: the console handler only notes it. The lock file
  // moves last (the include file), so no second run takes the folder before
  // every other file is in place; the journal's lock covers the rest.
  FolderHost host(directory_, false);
  const int error = commitFiles(host, made_, failed_);
  held_->lockStaged = standsAt(held_->lock, host, lockName());
  if (error == 0) {
    made_.clear();
  }
  return error;
}

void OutputFolder::discard() {
  // Once the lock file has moved, the names are another run's to use.
  if (held_ != nullptr && held_->lockStaged) {
    FolderHost host(directory_, false);
    for (const std::string& name : made_) {
      if (name != kIncludeFileName) {
        static_cast<void>(host.remove(withSuffix(name, kStagingSuffix)));
      }
    }
    // The lock file goes while it is still locked: removed, its name is
    // free for the next run at once.
    static_cast<void>(host.remove(lockName()));
    held_->lockStaged = false;
  }
  made_.clear();
}

} // namespace dravenik::platform
