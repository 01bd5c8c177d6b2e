#include "platform/output_folder.h"

#include "constants.h"
#include "platform/windows/lock.h"
#include "platform/windows/system.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>
#include <windows.h>

namespace dravenik::platform {

namespace {

/// Every output name, so that what a killed run left can be found by name.
constexpr std::array<std::string_view, 4> kOutputNames = {
    kIncludeFileName, kNameListFileName, kOffsetTableFileName, kSourceTextFileName};
/// The attributes that SetFileAttributesW takes.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_TEMPORARY;
/// Sharing that never stands in the way of another run or of this one.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const auto kFileDispositionInfoEx =
    static_cast<FILE_INFO_BY_HANDLE_CLASS>(kWindowsFileDispositionInfoEx);
const auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(kWindowsFileRenameInfoEx);

/// The one flag the console handler sets: a stop request is waiting.
std::atomic<bool> stopRequest{false};

/// What a taken output folder holds on to, and what the run learnt of the
/// file system on the way.
struct Held {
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
  bool lockStaged = false;
  /// Cleared once the system or the file system refuses POSIX semantics, so
  /// that later steps go straight to the older calls.
  bool posixRename = true;
  bool posixDelete = true;
  /// Set once the file system refuses hard links (FAT).
  bool noHardLinks = false;
};

Held* asHeld(std::intptr_t handle) {
  return reinterpret_cast<Held*>(handle);
}

#ifdef DRAVENIK_TEST_HOOKS
/// The value of an environment variable; empty when it is not set.
std::string environment(const char* variable) {
  const DWORD size = ::GetEnvironmentVariableA(variable, nullptr, 0);
  if (size == 0) {
    return {};
  }
  std::string value(size, '\0');
  const DWORD got = ::GetEnvironmentVariableA(variable, value.data(), size);
  value.resize(got < size ? got : 0);
  return value;
}

/// Test build: when kTestPauseAtVariable names point, makes the file that
/// kTestPauseFileVariable names and waits until it is removed or a stop
/// request comes, so that a test can stop or kill the run exactly there.
void pauseAt(std::string_view point) {
  std::wstring path;
  if (environment(kTestPauseAtVariable) != point ||
      windows::systemPath(environment(kTestPauseFileVariable), path) != 0) {
    return;
  }
  const HANDLE made = ::CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (made == INVALID_HANDLE_VALUE) {
    return;
  }
  ::CloseHandle(made);
  for (unsigned waited = 0; waited < kPauseLimitMilliseconds && !stopRequest.load() &&
                            ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
       waited += kPausePollMilliseconds) {
    ::Sleep(kPausePollMilliseconds);
  }
}

/// Test build: acts as on a file system without hard links when asked to.
bool pretendNoHardLinks() {
  return !environment(kTestNoHardLinksVariable).empty();
}
#else
void pauseAt(std::string_view /*point*/) {}
bool pretendNoHardLinks() {
  return false;
}
#endif

std::string withSuffix(std::string_view name, std::string_view suffix) {
  std::string path(name);
  path += suffix;
  return path;
}

/// The system path of name in the folder at directory (as typed).
int pathIn(const std::string& directory, std::string_view name, std::wstring& path) {
  std::string narrow = directory;
  if (narrow.empty() ||
      (narrow.back() != kWindowsPathSeparator && narrow.back() != kPosixPathSeparator)) {
    narrow += kWindowsPathSeparator;
  }
  narrow += name;
  return windows::systemPath(narrow, path);
}

/// The system paths of an output's name and of the names the commit gives it.
struct OutputPaths {
  std::wstring target;
  std::wstring staged;
  std::wstring saved;
  std::wstring marker;
};

int pathsOf(const std::string& directory, std::string_view name, OutputPaths& paths) {
  const std::pair<std::string_view, std::wstring*> parts[] = {{"", &paths.target},
                                                              {kStagingSuffix, &paths.staged},
                                                              {kSavedSuffix, &paths.saved},
                                                              {kAbsentSuffix, &paths.marker}};
  for (const auto& [suffix, path] : parts) {
    if (const int error = pathIn(directory, withSuffix(name, suffix), *path); error != 0) {
      return error;
    }
  }
  return 0;
}

bool isMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool isTaken(DWORD error) {
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

/// The ways a system or a file system says it has no such call.
bool isUnsupported(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED;
}

DWORD settable(DWORD attributes) {
  const DWORD kept = attributes & kSettableAttributes;
  return kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
}

/// What stands at a name: nothing, a regular file (never a link), or
/// anything else.
enum class Kind { Missing, File, Other };

int look(const std::wstring& path, Kind& kind, bool* empty = nullptr) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = ::GetLastError();
    kind = Kind::Missing;
    return isMissing(error) ? 0 : windows::errorCode(error);
  }
  kind = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0
             ? Kind::Other
             : Kind::File;
  if (empty != nullptr) {
    *empty = data.nFileSizeHigh == 0 && data.nFileSizeLow == 0;
  }
  return 0;
}

/// True when the entries at first and second are the same file (a link
/// itself, never what it points at); false when either is missing.
int sameFile(const std::wstring& first, const std::wstring& second, bool& same) {
  same = false;
  BY_HANDLE_FILE_INFORMATION info[2]{};
  const std::wstring* paths[2] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    // Attributes only: such an open takes no part in sharing.
    const HANDLE file =
        ::CreateFileW(paths[i]->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      return isMissing(error) ? 0 : windows::errorCode(error);
    }
    const bool known = ::GetFileInformationByHandle(file, &info[i]) != 0;
    const int error = known ? 0 : windows::lastError();
    ::CloseHandle(file);
    if (!known) {
      return error;
    }
  }
  same = info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
         info[0].nFileIndexLow == info[1].nFileIndexLow;
  return 0;
}

/// Renames the file open as file (with DELETE access) to path, through
/// infoClass (FileRenameInfo, or FileRenameInfoEx with its flags).
bool renameOpen(HANDLE file, const std::wstring& path, FILE_INFO_BY_HANDLE_CLASS infoClass,
                DWORD flags) {
  constexpr std::size_t kNameAt = offsetof(FILE_RENAME_INFO, FileName);
  const std::size_t bytes = path.size() * sizeof(wchar_t);
  // Zeroed: the name ends in a null character, and unused fields are empty.
  std::vector<unsigned char> buffer(kNameAt + bytes + sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  if (infoClass == kFileRenameInfoEx) {
    info->Flags = flags;
  } else {
    info->ReplaceIfExists = flags != 0 ? TRUE : FALSE;
  }
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(buffer.data() + kNameAt, path.data(), bytes);
  return ::SetFileInformationByHandle(file, infoClass, info, static_cast<DWORD>(buffer.size())) !=
         0;
}

/// Deletes the file open as file (with DELETE access) at once, name and
/// all, even while another program holds it; false where the system or the
/// file system has no POSIX deletion.
bool deleteAtOnce(Held& held, HANDLE file) {
  if (!held.posixDelete) {
    return false;
  }
  FILE_DISPOSITION_INFO_EX info{FILE_DISPOSITION_FLAG_DELETE |
                                FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
  if (::SetFileInformationByHandle(file, kFileDispositionInfoEx, &info, sizeof info)) {
    return true;
  }
  if (isUnsupported(::GetLastError())) {
    held.posixDelete = false;
  }
  return false;
}

/// Gives the file open as file (with DELETE access), of the tool's own at
/// name, a name that no run ever needs, for a deletion that may wait until
/// another program lets the file go: Windows without POSIX deletion keeps
/// the name taken until then. When every such name is taken, it waits under
/// its own.
void stepOutOfTheWay(HANDLE file, const std::string& directory, std::string_view name) {
  for (unsigned number = 1; number <= kMaxGoneNames; ++number) {
    std::wstring path;
    if (pathIn(directory, withSuffix(withSuffix(name, kGoneInfix), std::to_string(number)), path) !=
        0) {
      return;
    }
    if (renameOpen(file, path, FileRenameInfo, 0) || !isTaken(::GetLastError())) {
      return;
    }
  }
}

/// Removes the regular file of the tool's own at name (read-only or not,
/// held open by a program that lets it be deleted or not): its name is free
/// at once. Nothing there is no failure.
int removeOwn(Held& held, const std::string& directory, std::string_view name) {
  std::wstring path;
  if (const int error = pathIn(directory, name, path); error != 0) {
    return error;
  }
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    return isMissing(error) ? 0 : windows::errorCode(error);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return EISDIR;
  }
  const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly &&
      !::SetFileAttributesW(path.c_str(), settable(attributes & ~FILE_ATTRIBUTE_READONLY))) {
    return windows::lastError();
  }
  // Closing this handle deletes the file, however this run ends. Opened
  // without sharing, it tells that no other program holds the file: then
  // the name is free as soon as it closes.
  HANDLE file = ::CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    ::CloseHandle(file);
    return 0;
  }
  file = ::CreateFileW(path.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (readOnly) {
      static_cast<void>(::SetFileAttributesW(path.c_str(), settable(attributes)));
    }
    return isMissing(error) ? 0 : windows::errorCode(error);
  }
  if (!deleteAtOnce(held, file)) {
    stepOutOfTheWay(file, directory, name);
  }
  ::CloseHandle(file);
  return 0;
}

/// Removes what stands at path (a file, or a link, never what it points
/// at); nothing there is no failure. Read-only files go too: only names of
/// our own are ever removed.
int removeEntry(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    return isMissing(error) ? 0 : windows::errorCode(error);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      return EISDIR;
    }
    return ::RemoveDirectoryW(path.c_str()) ? 0 : windows::lastError();
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      !::SetFileAttributesW(path.c_str(), settable(attributes & ~FILE_ATTRIBUTE_READONLY))) {
    return windows::lastError();
  }
  return ::DeleteFileW(path.c_str()) ? 0 : windows::lastError();
}

/// Renames the file at from over whatever file stands at to, in one step:
/// the name to is never missing. Where the system cannot replace a file
/// that another program holds open (sharing deletion), that file steps
/// aside under a name no run needs (removeOwn: the caller keeps what it
/// must elsewhere) and only for that moment is the name missing.
int replace(Held& held, const std::wstring& from, const std::wstring& to,
            const std::string& directory, std::string_view toName) {
  if (held.posixRename) {
    const HANDLE file = ::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      const bool moved =
          renameOpen(file, to, kFileRenameInfoEx,
                     FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS);
      const DWORD error = ::GetLastError();
      ::CloseHandle(file);
      if (moved) {
        return 0;
      }
      if (isUnsupported(error)) {
        held.posixRename = false;
      }
    }
  }
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return 0;
  }
  const DWORD error = ::GetLastError();
  Kind kind = Kind::Missing;
  if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || look(to, kind) != 0 ||
      kind != Kind::File) {
    return windows::errorCode(error);
  }
  if (const int removed = removeOwn(held, directory, toName); removed != 0) {
    return removed;
  }
  return ::MoveFileExW(from.c_str(), to.c_str(), 0) ? 0 : windows::lastError();
}

/// Opens the lock file at path, made if missing, and says whether it was
/// there before: always a plain file of its own, never one that a link
/// placed under the name points at.
int openLockFile(const std::wstring& path, HANDLE& lock, bool& existed) {
  for (int attempt = 0;; ++attempt) {
    // Shares everything: a second run must get as far as the lock to be
    // told, and this run reads and renames the file through other handles.
    lock =
        ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (lock != INVALID_HANDLE_VALUE) {
      existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
      BY_HANDLE_FILE_INFORMATION info{};
      const bool plain =
          ::GetFileType(lock) == FILE_TYPE_DISK && ::GetFileInformationByHandle(lock, &info) &&
          (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
      if (plain) {
        return 0;
      }
      ::CloseHandle(lock);
      lock = INVALID_HANDLE_VALUE;
    } else if (::GetLastError() != ERROR_ACCESS_DENIED) {
      return windows::lastError();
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
    if (const int error = removeEntry(path); error != 0) {
      return error;
    }
  }
}

/// Takes a lock on the far byte of file without waiting.
int takeLock(HANDLE file) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(kWindowsLockOffset);
  at.OffsetHigh = static_cast<DWORD>(kWindowsLockOffset >> 32);
  if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return 0;
  }
  const DWORD error = ::GetLastError();
  return error == ERROR_LOCK_VIOLATION ? kErrorDirectoryInUse : windows::errorCode(error);
}

/// Opens the commit's journal (or what it became) at path, made new or
/// found, and takes its lock without waiting. The committing run holds that
/// lock until its last step: the lock file moves into place before that,
/// so a second run may take the folder meanwhile, and this tells it that
/// the commit is alive, whichever Wine server or machine runs it.
int openJournal(const std::wstring& path, DWORD disposition, HANDLE& journal) {
  journal = ::CreateFileW(path.c_str(), GENERIC_READ | DELETE, kShareAll, nullptr, disposition,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (journal == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return isTaken(error) ? kErrorReservedName : windows::errorCode(error);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  int error = 0;
  if (::GetFileType(journal) != FILE_TYPE_DISK || !::GetFileInformationByHandle(journal, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    error = kErrorReservedName;
  } else {
    error = takeLock(journal);
  }
  if (error != 0) {
    ::CloseHandle(journal);
    journal = INVALID_HANDLE_VALUE;
  }
  return error;
}

/// Removes the journal open as journal, at name; its lock goes when the
/// caller closes it.
void removeJournal(Held& held, HANDLE journal, const std::string& directory,
                   std::string_view name) {
  if (deleteAtOnce(held, journal)) {
    return;
  }
  stepOutOfTheWay(journal, directory, name);
  FILE_DISPOSITION_INFO remove{TRUE};
  static_cast<void>(
      ::SetFileInformationByHandle(journal, FileDispositionInfo, &remove, sizeof remove));
}

/// Removes the saved old file of output name. One that is the file at the
/// name itself keeps its read-only attribute there.
int removeSaved(Held& held, const std::string& directory, std::string_view name) {
  std::wstring target;
  std::wstring saved;
  if (const int error = pathIn(directory, name, target); error != 0) {
    return error;
  }
  if (const int error = pathIn(directory, withSuffix(name, kSavedSuffix), saved); error != 0) {
    return error;
  }
  bool same = false;
  if (const int error = sameFile(saved, target, same); error != 0) {
    return error;
  }
  const DWORD attributes = same ? ::GetFileAttributesW(target.c_str()) : INVALID_FILE_ATTRIBUTES;
  const int error = removeOwn(held, directory, withSuffix(name, kSavedSuffix));
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    static_cast<void>(::SetFileAttributesW(target.c_str(), settable(attributes)));
  }
  return error;
}

/// Notes the first failure and the entry it concerns.
struct FirstFailure {
  int error = 0;
  std::string& entry;
  void note(int failure, std::string_view concerns) {
    if (failure != 0 && error == 0) {
      error = failure;
      entry = concerns;
    }
  }
};

/// Undoes a commit that did not reach its end, from what the folder holds:
/// a saved old file that is the file at its name only goes; one that is
/// another goes back there; a marker whose new file has moved (includeMoved
/// for the include file, when its staging name tells nothing) takes that
/// file away. A saved file or marker that cannot be dealt with stays, for
/// the next run. Returns the first failure; failed names its entry.
int rollBack(Held& held, const std::string& directory, std::optional<bool> includeMoved,
             std::string& failed) {
  FirstFailure first{0, failed};
  for (const std::string_view name : kOutputNames) {
    const std::string savedName = withSuffix(name, kSavedSuffix);
    const std::string markerName = withSuffix(name, kAbsentSuffix);
    OutputPaths paths;
    if (const int error = pathsOf(directory, name, paths); error != 0) {
      first.note(error, name);
      continue;
    }
    Kind kind = Kind::Missing;
    first.note(look(paths.saved, kind), savedName);
    if (kind == Kind::File) {
      bool same = false;
      if (const int error = sameFile(paths.saved, paths.target, same); error != 0) {
        first.note(error, name);
      } else {
        first.note(same ? removeSaved(held, directory, name)
                        : replace(held, paths.saved, paths.target, directory, name),
                   name);
      }
    }
    first.note(look(paths.marker, kind), markerName);
    if (kind == Kind::File) {
      Kind staged = Kind::Missing;
      Kind target = Kind::Missing;
      first.note(look(paths.staged, staged), name);
      first.note(look(paths.target, target), name);
      const bool moved = name == kIncludeFileName && includeMoved.has_value()
                             ? *includeMoved
                             : staged == Kind::Missing;
      const int removed = moved && target == Kind::File ? removeOwn(held, directory, name) : 0;
      first.note(removed, name);
      if (removed == 0) {
        first.note(removeOwn(held, directory, markerName), markerName);
      }
    }
  }
  return first.error;
}

/// Finishes a commit whose new set stands: its saved old files and markers go.
int finish(Held& held, const std::string& directory, std::string& failed) {
  FirstFailure first{0, failed};
  for (const std::string_view name : kOutputNames) {
    first.note(removeSaved(held, directory, name), withSuffix(name, kSavedSuffix));
    first.note(removeOwn(held, directory, withSuffix(name, kAbsentSuffix)),
               withSuffix(name, kAbsentSuffix));
  }
  return first.error;
}

/// Brings the folder back to one complete set after a run that was killed
/// in its commit (see OutputFolder), or stops, touching nothing, at an entry
/// under a reserved name that no run left. lockExisted: the lock file was
/// there before this run took the folder, so the killed run's include file
/// had not moved. Returns 0 or the error; failed names the entry.
int repair(Held& held, const std::string& directory, bool lockExisted, std::string& failed) {
  std::wstring journalPath;
  std::wstring donePath;
  if (const int error = pathIn(directory, kCommitJournalName, journalPath); error != 0) {
    return error;
  }
  if (const int error = pathIn(directory, kCommitDoneName, donePath); error != 0) {
    return error;
  }
  Kind journal = Kind::Missing;
  Kind done = Kind::Missing;
  const std::wstring* paths[] = {&journalPath, &donePath};
  Kind* kinds[] = {&journal, &done};
  const std::string_view names[] = {kCommitJournalName, kCommitDoneName};
  // The journal and the markers are always empty: a file with something in
  // it is somebody else's.
  for (std::size_t i = 0; i < std::size(paths); ++i) {
    bool empty = true;
    const int error = look(*paths[i], *kinds[i], &empty);
    if (error != 0 || *kinds[i] == Kind::Other || (*kinds[i] == Kind::File && !empty)) {
      failed = names[i];
      return error != 0 ? error : kErrorReservedName;
    }
  }
  if (journal == Kind::File && done == Kind::File) {
    failed = kCommitDoneName; // never both from a run
    return kErrorReservedName;
  }
  const bool committed = journal == Kind::File || done == Kind::File;
  for (const std::string_view name : kOutputNames) {
    for (const std::string_view suffix : {kSavedSuffix, kAbsentSuffix}) {
      const std::string entry = withSuffix(name, suffix);
      std::wstring path;
      Kind kind = Kind::Missing;
      bool empty = true;
      int error = pathIn(directory, entry, path);
      if (error == 0) {
        error = look(path, kind, &empty);
      }
      const bool marker = suffix == kAbsentSuffix;
      if (error == 0 &&
          (kind == Kind::Other || (kind == Kind::File && (!committed || (marker && !empty))))) {
        error = kErrorReservedName;
      }
      if (error != 0) {
        failed = entry;
        return error;
      }
    }
  }
  if (!committed) {
    return 0;
  }
  HANDLE lock = INVALID_HANDLE_VALUE;
  const std::string_view found = journal == Kind::File ? kCommitJournalName : kCommitDoneName;
  if (const int error =
          openJournal(journal == Kind::File ? journalPath : donePath, OPEN_EXISTING, lock);
      error != 0) {
    if (error == ENOENT) {
      return 0; // the commit under way has just ended
    }
    failed = error == kErrorDirectoryInUse ? std::string(kIncludeFileName) : std::string(found);
    return error;
  }
  // Nobody commits now: what the names hold is final.
  int error = 0;
  if (look(journalPath, journal) == 0 && journal == Kind::File) {
    error = rollBack(held, directory, !lockExisted, failed);
    if (error == 0) {
      removeJournal(held, lock, directory, kCommitJournalName);
    }
  } else if (look(donePath, done) == 0 && done == Kind::File) {
    error = finish(held, directory, failed);
    if (error == 0) {
      removeJournal(held, lock, directory, kCommitDoneName);
    }
  }
  ::CloseHandle(lock);
  return error;
}

/// Why the folder at path cannot be opened as a folder: a file where the
/// folder should be is "not a directory", as on POSIX hosts.
int folderError(DWORD error, std::wstring path) {
  if (isMissing(error) || error == ERROR_INVALID_NAME || error == ERROR_DIRECTORY) {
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

/// Removes the new files of a run that was killed: nobody else touches
/// these names while the folder is ours. What cannot be removed here shows
/// when it is made again.
void clearStrays(const std::string& directory) {
  for (const std::string_view name : kOutputNames) {
    std::wstring staged;
    // The include file's is the lock file, ours now.
    if (name != kIncludeFileName &&
        pathIn(directory, withSuffix(name, kStagingSuffix), staged) == 0) {
      static_cast<void>(removeEntry(staged));
    }
  }
}

/// One output's way into place.
struct Step {
  std::string name;
  OutputPaths paths;
  /// Something stands at target now.
  bool occupied = false;
  /// What stands there is a link: it steps aside as itself.
  bool link = false;
  /// What stands there is a read-only file: its successor becomes one too.
  bool readOnly = false;
  DWORD attributes = 0;
  /// The old file is saved as a second hard link (else it stepped aside).
  bool linked = false;
  /// The old file, held with DELETE access from its saving to its replace.
  HANDLE guard = INVALID_HANDLE_VALUE;
};

/// Lets go of step's old file.
void letGo(Step& step) {
  if (step.guard != INVALID_HANDLE_VALUE) {
    ::CloseHandle(step.guard);
    step.guard = INVALID_HANDLE_VALUE;
  }
}

/// Fills step for name and checks what stands at its place: a folder keeps
/// the new file out.
int prepare(const std::string& directory, const std::string& name, Step& step) {
  step.name = name;
  if (const int error = pathsOf(directory, name, step.paths); error != 0) {
    return error;
  }
  step.attributes = ::GetFileAttributesW(step.paths.target.c_str());
  if (step.attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    return isMissing(error) ? 0 : windows::errorCode(error);
  }
  step.occupied = true;
  step.link = (step.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if ((step.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !step.link) {
    return EISDIR;
  }
  step.readOnly = (step.attributes & FILE_ATTRIBUTE_READONLY) != 0 && !step.link;
  return 0;
}

/// Saves what stands at step's name, or marks that nothing does (step 2).
int save(Held& held, Step& step, std::string& failed) {
  if (!step.occupied) {
    const HANDLE marker = ::CreateFileW(step.paths.marker.c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      failed = withSuffix(step.name, kAbsentSuffix);
      return isTaken(error) ? kErrorReservedName : windows::errorCode(error);
    }
    ::CloseHandle(marker);
    return 0;
  }
  // A program that holds the old file without letting it be deleted stops
  // the commit here, before anything is made for it; and once this handle
  // is open no program can open it so, until the replace: its saved link
  // can always go again.
  step.guard = ::CreateFileW(step.paths.target.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll,
                             nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (step.guard == INVALID_HANDLE_VALUE) {
    failed = step.name;
    return windows::lastError();
  }
  if (!step.link && !held.noHardLinks) {
    if (::CreateHardLinkW(step.paths.saved.c_str(), step.paths.target.c_str(), nullptr)) {
      step.linked = true;
      return 0;
    }
    const DWORD error = ::GetLastError();
    if (isTaken(error)) {
      failed = withSuffix(step.name, kSavedSuffix);
      return kErrorReservedName;
    }
    if (isUnsupported(error)) {
      held.noHardLinks = true;
    } else if (error != ERROR_TOO_MANY_LINKS) {
      failed = step.name;
      return windows::errorCode(error);
    }
  }
  // No hard links here (FAT), or a link stands at the name: it steps aside
  // as itself, and the name is missing until its successor moves in.
  if (::MoveFileExW(step.paths.target.c_str(), step.paths.saved.c_str(), 0)) {
    return 0;
  }
  const DWORD error = ::GetLastError();
  failed = isTaken(error) ? withSuffix(step.name, kSavedSuffix) : step.name;
  return isTaken(error) ? kErrorReservedName : windows::errorCode(error);
}

/// Puts step's new file in place (step 3).
int putInPlace(Held& held, const std::string& directory, Step& step) {
  letGo(step); // nothing replaces a file that is open, even by this run
  // Windows replaces no read-only file: the old one drops the attribute for
  // this step only, and has it back wherever it then stands.
  const bool unmark = step.readOnly && step.linked;
  if (unmark && !::SetFileAttributesW(step.paths.target.c_str(),
                                      settable(step.attributes & ~FILE_ATTRIBUTE_READONLY))) {
    return windows::lastError();
  }
  const int error = replace(held, step.paths.staged, step.paths.target, directory, step.name);
  if (unmark) {
    static_cast<void>(::SetFileAttributesW(step.paths.saved.c_str(), settable(step.attributes)));
  }
  return error;
}

/// Ctrl-C, Ctrl-Break, a closing console, a logoff or a shutdown: noted
/// for the run to act on at its next safe point.
BOOL WINAPI noteStopRequest(DWORD event) {
  stopRequest.store(true);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    return TRUE;
  }
  // The others end the process as soon as this returns: it waits here, so
  // that the run removes its new files or finishes its commit and ends
  // itself first, within the seconds the system gives.
  ::Sleep(INFINITE);
  return TRUE;
}

/// Waits until no run holds the commit's journal in the folder at directory,
/// under either of its names.
int waitForJournal(const std::string& directory) {
  for (const std::string_view name : {kCommitJournalName, kCommitDoneName}) {
    std::wstring path;
    int error = pathIn(directory, name, path);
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
  if (handle_ != -1) {
    Held* held = asHeld(handle_);
    ::CloseHandle(held->lock); // lets the lock go
    ::CloseHandle(held->folder);
    delete held;
  }
}

int OutputFolder::open(const std::string& directory, WhenHeld whenHeld) {
  failed_ = kIncludeFileName;
  std::wstring path;
  if (const int error = pathIn(directory, "", path); error != 0) {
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
  if (!::GetFileInformationByHandle(folder, &info)) {
    const int error = windows::lastError();
    ::CloseHandle(folder);
    return error;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::CloseHandle(folder);
    return ENOTDIR;
  }
  std::wstring lockPath;
  HANDLE lock = INVALID_HANDLE_VALUE;
  bool lockExisted = false;
  int error = pathIn(directory, withSuffix(kIncludeFileName, kStagingSuffix), lockPath);
  if (error == 0) {
    error = openLockFile(lockPath, lock, lockExisted);
  }
  if (error == 0) {
    error = takeLock(lock);
  }
  if (error == kErrorDirectoryInUse && whenHeld == WhenHeld::Wait) {
    // Waits for the run that holds the lock file. By then that file may be
    // in place as the include file, or gone: the folder is taken afresh, and
    // each turn waits for another run.
    error = windows::waitForLock(lock, kWindowsLockOffset);
    ::CloseHandle(lock);
    ::CloseHandle(folder);
    return error != 0 ? error : open(directory, whenHeld);
  }
  if (error != 0) {
    if (lock != INVALID_HANDLE_VALUE) {
      ::CloseHandle(lock);
    }
    ::CloseHandle(folder);
    return error;
  }
  auto* held = new Held{folder, lock, true};
  held->noHardLinks = pretendNoHardLinks();
  if (error = repair(*held, directory, lockExisted, failed_); error != 0) {
    // The folder stays as it was found: only a lock file made here goes.
    if (!lockExisted) {
      static_cast<void>(removeEntry(lockPath));
    }
    ::CloseHandle(lock);
    ::CloseHandle(folder);
    delete held;
    if (error == kErrorDirectoryInUse && whenHeld == WhenHeld::Wait) {
      // A run whose files are in place still clears its commit's names.
      error = waitForJournal(directory);
      return error != 0 ? error : open(directory, whenHeld);
    }
    return error;
  }
  handle_ = reinterpret_cast<std::intptr_t>(held);
  directory_ = directory;
  volume_ = info.dwVolumeSerialNumber;
  index_ = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  clearStrays(directory_);
  pauseAt(kPauseTaken);
  return 0;
}

bool OutputFolder::isSameAs(const std::string& directory) const {
  std::wstring path;
  if (handle_ == -1 || pathIn(directory, "", path) != 0) {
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
         info.dwVolumeSerialNumber == volume_ &&
         ((static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow) == index_;
}

int OutputFolder::create(std::string_view name, RawFile& file) {
  file.close();
  Held* held = asHeld(handle_);
  failed_ = name;
  if (handle_ == -1 || !held->lockStaged) {
    return kErrorDirectoryInUse; // not taken, or let go by a commit
  }
  const bool known = std::find(made_.begin(), made_.end(), name) != made_.end();
  if (name == kIncludeFileName) {
    // The lock file is this new file: the run writes it through a second
    // handle of the same open, which the lock never stands in the way of.
    HANDLE own = INVALID_HANDLE_VALUE;
    if (!::DuplicateHandle(::GetCurrentProcess(), held->lock, ::GetCurrentProcess(), &own, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
      return windows::lastError();
    }
    file.handle_ = reinterpret_cast<std::intptr_t>(own);
    if (!known) {
      made_.emplace_back(name);
    }
    // Empty, whatever a killed run left in it.
    const LARGE_INTEGER start{};
    if (!::SetFilePointerEx(own, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(own)) {
      return windows::lastError();
    }
    return 0;
  }
  std::wstring staged;
  if (const int error = pathIn(directory_, withSuffix(name, kStagingSuffix), staged); error != 0) {
    return error;
  }
  if (const int error = removeEntry(staged); error != 0) {
    failed_ = withSuffix(name, kStagingSuffix);
    return error;
  }
  // CREATE_NEW: always a new file of our own, never one that a link placed
  // here meanwhile points at.
  const HANDLE made =
      ::CreateFileW(staged.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (made == INVALID_HANDLE_VALUE) {
    return windows::lastError();
  }
  file.handle_ = reinterpret_cast<std::intptr_t>(made);
  if (!known) {
    made_.emplace_back(name);
  }
  return 0;
}

int OutputFolder::openNew(std::string_view name, RawFile& file) const {
  file.close();
  std::wstring staged;
  if (const int error = pathIn(directory_, withSuffix(name, kStagingSuffix), staged); error != 0) {
    return error;
  }
  const HANDLE opened = ::CreateFileW(staged.c_str(), GENERIC_READ, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    return windows::lastError();
  }
  file.handle_ = reinterpret_cast<std::intptr_t>(opened);
  if (::GetFileType(opened) != FILE_TYPE_DISK) {
    file.close();
    return kErrorNotRegularFile;
  }
  return 0;
}

int OutputFolder::commit() {
  Held* held = asHeld(handle_);
  failed_.clear();
  if (stopRequested()) {
    return kErrorStopped; // asked to stop before anything moved: nothing does
  }
  if (handle_ == -1 || !held->lockStaged) {
    failed_ = made_.empty() ? std::string(kIncludeFileName) : made_.front();
    return kErrorDirectoryInUse;
  }
  // The lock file moves last: until every other file is in place, no
  // second run can take the folder.
  std::vector<std::string> names = made_;
  std::stable_partition(names.begin(), names.end(),
                        [](const std::string& name) { return name != kIncludeFileName; });
  std::vector<Step> steps(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (const int error = prepare(directory_, names[i], steps[i]); error != 0) {
      failed_ = names[i];
      return error;
    }
  }
  std::wstring journalPath;
  std::wstring donePath;
  HANDLE journal = INVALID_HANDLE_VALUE;
  int error = pathIn(directory_, kCommitJournalName, journalPath);
  if (error == 0) {
    error = pathIn(directory_, kCommitDoneName, donePath);
  }
  if (error == 0) {
    error = openJournal(journalPath, CREATE_NEW, journal);
  }
  if (error != 0) {
    failed_ = kCommitJournalName;
    return error;
  }
  pauseAt(kPauseJournal);
  for (std::size_t i = 0; i < steps.size() && error == 0; ++i) {
    error = save(*held, steps[i], failed_);
  }
  if (error == 0) {
    pauseAt(kPauseSaved);
  }
  for (std::size_t i = 0; i < steps.size() && error == 0; ++i) {
    error = putInPlace(*held, directory_, steps[i]);
    if (error != 0) {
      failed_ = steps[i].name;
    } else if (i == 0) {
      pauseAt(kPauseReplacing);
    }
  }
  if (error == 0 && !renameOpen(journal, donePath, FileRenameInfo, 0)) {
    error = windows::lastError();
    failed_ = kCommitJournalName;
  }
  if (error != 0) {
    // Back to the old set; what cannot go back now waits, with the journal,
    // for the next run.
    std::for_each(steps.begin(), steps.end(), letGo);
    std::string ignored;
    if (rollBack(*held, directory_, std::nullopt, ignored) == 0) {
      removeJournal(*held, journal, directory_, kCommitJournalName);
    }
    ::CloseHandle(journal);
    return error;
  }
  pauseAt(kPauseDone);
  if (std::find(names.begin(), names.end(), kIncludeFileName) != names.end()) {
    held->lockStaged = false;
  }
  made_.clear();
  // A replaced read-only file's successor is read-only too. Marked only now
  // that it is in place: a new file marked earlier would be read-only under
  // its staging name, where a run that was killed would leave it in the way
  // of the next. An open for attributes takes no part in sharing, so this
  // meets nothing but a file system without the attribute.
  for (const Step& step : steps) {
    const DWORD attributes =
        step.readOnly ? ::GetFileAttributesW(step.paths.target.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      static_cast<void>(::SetFileAttributesW(step.paths.target.c_str(),
                                             settable(attributes | FILE_ATTRIBUTE_READONLY)));
    }
  }
  // The saved old files and markers go, then the journal; one that cannot
  // go now leaves the journal for the next run to finish.
  bool cleared = true;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Each saved file is another file than the one at its name by now.
    const int removed =
        removeOwn(*held, directory_,
                  withSuffix(steps[i].name, steps[i].occupied ? kSavedSuffix : kAbsentSuffix));
    cleared = cleared && removed == 0;
    if (i == 0) {
      pauseAt(kPauseCleaning);
    }
  }
  if (cleared) {
    removeJournal(*held, journal, directory_, kCommitDoneName);
  }
  ::CloseHandle(journal);
  return 0;
}

void OutputFolder::discard() {
  Held* held = asHeld(handle_);
  if (handle_ == -1) {
    made_.clear();
    return;
  }
  for (const std::string& name : made_) {
    std::wstring staged;
    if (name != kIncludeFileName &&
        pathIn(directory_, withSuffix(name, kStagingSuffix), staged) == 0) {
      static_cast<void>(removeEntry(staged));
    }
  }
  made_.clear();
  // The lock file goes while it is still locked: removed, its name is free
  // for the next run at once (or when the handle closes, on older systems).
  std::wstring lockPath;
  if (held->lockStaged &&
      pathIn(directory_, withSuffix(kIncludeFileName, kStagingSuffix), lockPath) == 0) {
    static_cast<void>(removeEntry(lockPath));
  }
  held->lockStaged = false;
}

void prepareProcess() {
  // No dialog box ever waits for an answer (a drive without its medium, say).
  ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // Should the handler not be taken, such a request ends the process at
  // once, as a kill would, and the next run repairs what it left.
  static_cast<void>(::SetConsoleCtrlHandler(noteStopRequest, TRUE));
}

bool stopRequested() {
  return stopRequest.load();
}

void actOnStopRequest() {
  if (stopRequested()) {
    ::ExitProcess(kWindowsStopExitCode);
  }
}

} // namespace dravenik::platform
