#include "platform/windows/folder_host.h"

#include "constants.h"
#include "platform/folder_lock.h"
#include "platform/windows/lock.h"
#include "platform/windows/system.h"
#include "platform/windows/win32_constants.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>
#include <windows.h>
#include <winternl.h>

namespace dravenik::platform::windows {

static_assert(std::is_same_v<Handle, HANDLE>);

namespace {

using commit::withSuffix;

/// Opens an entry as itself: a link, never what it points at; a folder too.
constexpr DWORD kAsItself = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
/// What a deletion through a handle needs, the read-only attribute included.
constexpr DWORD kRemoveAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
/// The attributes that a call may set.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_TEMPORARY;
const auto kFileDispositionInfoEx =
    static_cast<FILE_INFO_BY_HANDLE_CLASS>(kWindowsFileDispositionInfoEx);
const auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(kWindowsFileRenameInfoEx);

/// What FileInternalInformation gives (FILE_INTERNAL_INFORMATION, which
/// only the driver kit's headers name): the file's index on its volume.
struct InternalInformation {
  LARGE_INTEGER index;
};

/// Nothing stands at the name.
bool isMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

/// Something stands at the name already.
bool isTaken(DWORD error) {
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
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
  return errorCode(error);
}

/// The whole index of the file that info describes.
std::uint64_t indexOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<std::uint64_t>(info.nFileIndexHigh) << kWindowsHighHalfShift) |
         info.nFileIndexLow;
}

/// The ways a system or a file system says it has no such call.
bool isUnsupported(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED;
}

/// attributes, less those no call sets (never none: that would change nothing).
DWORD settable(DWORD attributes) {
  const DWORD kept = attributes & kSettableAttributes;
  return kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
}

/// A regular file (no folder, no link) that has the read-only attribute.
bool readOnlyFile(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

/// The attributes of what stands at path; 0 with INVALID_FILE_ATTRIBUTES
/// when nothing does.
int attributesOf(const std::wstring& path, DWORD& attributes) {
  attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    return 0;
  }
  const DWORD error = ::GetLastError();
  return isMissing(error) ? 0 : errorCode(error);
}

/// Sets the attributes of the entry open as file (with FILE_WRITE_ATTRIBUTES).
bool setAttributes(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO basic{}; // times left at zero stay as they are
  basic.FileAttributes = settable(attributes);
  return ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

/// Renames the entry open as file (with DELETE access) to path, through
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

/// Deletes the entry open as file (with DELETE access) with POSIX
/// semantics: its name goes at once. False where the system has none.
bool deleteAtOnce(HANDLE file) {
  FILE_DISPOSITION_INFO_EX posix{FILE_DISPOSITION_FLAG_DELETE |
                                 FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
  return ::SetFileInformationByHandle(file, kFileDispositionInfoEx, &posix, sizeof posix) != 0;
}

/// Deletes the entry open as file the older way: its name goes once every
/// handle of it is closed.
bool deleteOnClose(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

} // namespace

int pathIn(const std::string& directory, std::string_view name, std::wstring& path) {
  std::string narrow = directory;
  if (narrow.empty() ||
      (narrow.back() != kWindowsPathSeparator && narrow.back() != kPosixPathSeparator)) {
    narrow += kWindowsPathSeparator;
  }
  narrow += name;
  return systemPath(narrow, path);
}

int identify(Handle file, Entry& entry) {
  InternalInformation internal{};
  IO_STATUS_BLOCK status{};
  const NTSTATUS result =
      ::NtQueryInformationFile(file, &status, &internal, sizeof internal, FileInternalInformation);
  if (result < 0) { // an error status; warnings and information are not
    return errorCode(::RtlNtStatusToDosError(result));
  }
  entry.volume = 0;
  entry.index = static_cast<std::uint64_t>(internal.index.QuadPart);
  return 0;
}

bool plainFile(Handle file) {
  FILE_BASIC_INFO basic{};
  return ::GetFileType(file) == FILE_TYPE_DISK &&
         ::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
         (basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

int lockFarByte(Handle file) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(kWindowsLockOffset);
  at.OffsetHigh = static_cast<DWORD>(kWindowsLockOffset >> kWindowsHighHalfShift);
  if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return 0;
  }
  const DWORD error = ::GetLastError();
  return error == ERROR_LOCK_VIOLATION ? kErrorDirectoryInUse : errorCode(error);
}

int removeOpenFile(Handle file) {
  return deleteAtOnce(file) || deleteOnClose(file) ? 0 : lastError();
}

FolderHost::FolderHost(std::string directory) : directory_(std::move(directory)) {}

FolderHost::~FolderHost() {
  for (const Guard& guard : guards_) {
    ::CloseHandle(guard.file);
  }
  if (journal_ != nullptr) {
    ::CloseHandle(journal_);
  }
  if (lock_ != nullptr) {
    ::CloseHandle(lock_);
  }
  if (folder_ != nullptr) {
    ::CloseHandle(folder_);
  }
}

int FolderHost::openFolder(const std::string& directory) {
  std::wstring at;
  if (const int error = pathIn(directory, "", at); error != 0) {
    return error;
  }
  const HANDLE folder = ::CreateFileW(at.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    return folderError(::GetLastError(), at);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  int error = ::GetFileInformationByHandle(folder, &info) ? 0 : lastError();
  if (error == 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error = ENOTDIR;
  }
  if (error != 0) {
    ::CloseHandle(folder);
    return error;
  }
  folder_ = folder;
  directory_ = directory;
  volume_ = info.dwVolumeSerialNumber;
  index_ = indexOf(info);
  return 0;
}

bool FolderHost::isFolder(const std::string& directory) const {
  std::wstring at;
  if (folder_ == nullptr || pathIn(directory, "", at) != 0) {
    return false;
  }
  // Attributes only: such an open takes no part in sharing.
  const HANDLE other = ::CreateFileW(at.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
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

int FolderHost::takeFolder(WhenHeld whenHeld, std::string& failed) {
  LockHost host(directory_);
  HANDLE held = INVALID_HANDLE_VALUE;
  const int error =
      takeFolderLock(host, kWindowsLockFileName, whenHeld, kWindowsLockOpenTries, held, failed);
  if (error == 0) {
    lock_ = held;
  }
  return error;
}

void FolderHost::letFolderGo() {
  if (lock_ != nullptr) {
    LockHost host(directory_);
    letFolderLockGo(host, lock_);
    lock_ = nullptr;
  }
}

int FolderHost::waitForJournal(std::string_view name) {
  std::wstring at;
  const int error = path(name, at);
  return error != 0 ? error : waitForLockAt(at, kWindowsLockOffset);
}

int FolderHost::makeNew(std::string_view /*name*/, std::string_view other, NewFile& file) {
  HANDLE made = INVALID_HANDLE_VALUE;
  const int error = open(other, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, made);
  if (error == 0) {
    file = reinterpret_cast<NewFile>(made);
  }
  return error;
}

int FolderHost::openForReading(std::string_view name, NewFile& file) const {
  HANDLE opened = INVALID_HANDLE_VALUE;
  if (const int error = open(name, GENERIC_READ, kShareAll, OPEN_EXISTING, opened); error != 0) {
    return error;
  }
  if (::GetFileType(opened) != FILE_TYPE_DISK) {
    ::CloseHandle(opened);
    return kErrorNotRegularFile;
  }
  file = reinterpret_cast<NewFile>(opened);
  return 0;
}

int FolderHost::open(std::string_view name, unsigned long access, unsigned long share,
                     unsigned long disposition, Handle& file) const {
  file = INVALID_HANDLE_VALUE;
  std::wstring at;
  if (const int error = path(name, at); error != 0) {
    return error;
  }
  file = ::CreateFileW(at.c_str(), access, share, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | kAsItself, nullptr);
  return file != INVALID_HANDLE_VALUE ? 0 : lastError();
}

int FolderHost::look(std::string_view name, Entry& entry) {
  entry = Entry{};
  // Attributes only: such an open takes no part in sharing.
  HANDLE file = nullptr;
  if (const int error = open(name, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, file);
      error != 0) {
    return error == ENOENT ? 0 : error;
  }
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  const bool known =
      ::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
      ::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard);
  const int error = known ? identify(file, entry) : lastError();
  ::CloseHandle(file);
  if (error != 0) {
    return error;
  }
  const DWORD attributes = basic.FileAttributes;
  entry.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::Other
               : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? EntryKind::Folder
                                                                : EntryKind::File;
  entry.empty = entry.kind == EntryKind::File && standard.EndOfFile.QuadPart == 0;
  entry.readOnly = entry.kind == EntryKind::File && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  return 0;
}

int FolderHost::makeMarker(std::string_view name) {
  // CREATE_NEW: never over anything, a link included.
  HANDLE file = nullptr;
  if (const int error = open(name, GENERIC_WRITE, 0, CREATE_NEW, file); error != 0) {
    return error;
  }
  if (!::CloseHandle(file)) {
    // Made but not surely sound: it goes, so that no later run finds it.
    const int error = lastError();
    static_cast<void>(remove(name));
    return error;
  }
  return 0;
}

int FolderHost::secondName(std::string_view name, std::string_view other) {
  std::wstring from;
  std::wstring to;
  if (const int error = paths(name, other, from, to); error != 0) {
    return error;
  }
  DWORD attributes = 0;
  if (const int error = attributesOf(from, attributes); error != 0) {
    return error;
  }
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return ENOENT;
  }
  // A hard link to a link would be one to what it points at.
  if (!hardLinks_ || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return kErrorNoSecondName;
  }
  if (::CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) {
    return 0;
  }
  const DWORD error = ::GetLastError();
  if (isUnsupported(error)) {
    hardLinks_ = false; // FAT, exFAT
  }
  return isUnsupported(error) || error == ERROR_TOO_MANY_LINKS ? kErrorNoSecondName
                                                               : errorCode(error);
}

int FolderHost::moveAside(std::string_view name, std::string_view other) {
  std::wstring to;
  if (const int error = path(other, to); error != 0) {
    return error;
  }
  // A held file moves through its guard, which no other open may conflict with.
  const auto guard = std::find_if(guards_.begin(), guards_.end(),
                                  [&](const Guard& held) { return held.name == name; });
  HANDLE file = guard != guards_.end() ? guard->file : nullptr;
  const bool opened = file == nullptr;
  if (opened) {
    if (const int error = open(name, DELETE | SYNCHRONIZE, kShareAll, OPEN_EXISTING, file);
        error != 0) {
      return error;
    }
  }
  // Without ReplaceIfExists: never over anything (EEXIST).
  const int error = renameOpen(file, to, FileRenameInfo, 0) ? 0 : lastError();
  if (opened) {
    ::CloseHandle(file);
  }
  return error;
}

int FolderHost::replace(std::string_view name, std::string_view other) {
  std::wstring from;
  std::wstring to;
  if (const int error = paths(name, other, from, to); error != 0) {
    return error;
  }
  // Windows replaces no read-only file. The file at other stands on after
  // the replace only under its saved name, if it has one there.
  DWORD attributes = 0;
  if (const int error = attributesOf(to, attributes); error != 0) {
    return error;
  }
  const bool readOnly = readOnlyFile(attributes);
  std::wstring keeper;
  if (readOnly) {
    const std::string saved = withSuffix(other, kSavedSuffix);
    Entry target;
    Entry kept;
    if (look(other, target) == 0 && look(saved, kept) == 0 && sameFile(target, kept) &&
        path(saved, keeper) != 0) {
      keeper.clear();
    }
    if (!::SetFileAttributesW(to.c_str(), settable(attributes & ~FILE_ATTRIBUTE_READONLY))) {
      return lastError();
    }
  }
  const int error = rename(from, to, other);
  if (readOnly && (error != 0 || !keeper.empty())) {
    static_cast<void>(
        ::SetFileAttributesW(error != 0 ? to.c_str() : keeper.c_str(), settable(attributes)));
  }
  return error;
}

int FolderHost::rename(const std::wstring& from, const std::wstring& to, std::string_view toName) {
  if (posixRename_) {
    const HANDLE file = ::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr,
                                      OPEN_EXISTING, kAsItself, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      const bool moved =
          renameOpen(file, to, kFileRenameInfoEx,
                     FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS);
      const DWORD error = ::GetLastError();
      ::CloseHandle(file);
      if (moved) {
        return 0;
      }
      posixRename_ = !isUnsupported(error);
    }
  }
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return 0;
  }
  // Without POSIX semantics nothing replaces a file that another program
  // holds open, even sharing its deletion: its name goes first (removeOpen()
  // steps it aside), and only for that moment is the name missing.
  const DWORD error = ::GetLastError();
  Entry target;
  if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
      look(toName, target) != 0 || target.kind != EntryKind::File) {
    return errorCode(error);
  }
  if (const int removed = remove(toName); removed != 0) {
    return removed;
  }
  return ::MoveFileExW(from.c_str(), to.c_str(), 0) ? 0 : lastError();
}

int FolderHost::remove(std::string_view name) {
  std::wstring at;
  DWORD attributes = 0;
  if (const int error = path(name, at); error != 0) {
    return error;
  }
  if (const int error = attributesOf(at, attributes);
      error != 0 || attributes == INVALID_FILE_ATTRIBUTES) {
    return error;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return EISDIR;
  }
  // Opened without sharing, it tells that no other program holds the file:
  // its name then goes as soon as this handle closes, whatever the system.
  // (The usual case, in the fewest calls.)
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) {
    const HANDLE file = ::CreateFileW(at.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                      kAsItself | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      return ::CloseHandle(file) ? 0 : lastError();
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_SHARING_VIOLATION) {
      return isMissing(error) ? 0 : errorCode(error);
    }
  }
  // Read-only, or held by another program: through a handle that lifts the
  // attribute, and steps aside while another program holds the file.
  HANDLE file = nullptr;
  int error = open(name, kRemoveAccess, 0, OPEN_EXISTING, file);
  const bool alone = error == 0;
  if (error == kErrorLocked) {
    error = open(name, kRemoveAccess, kShareAll, OPEN_EXISTING, file);
  }
  if (error != 0) {
    return error == ENOENT ? 0 : error;
  }
  error = removeOpen(file, name, alone);
  ::CloseHandle(file);
  return error;
}

int FolderHost::removeOpen(Handle file, std::string_view name, bool alone) {
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
      !::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)) {
    return lastError();
  }
  const DWORD attributes = basic.FileAttributes;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return EISDIR;
  }
  const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly && !setAttributes(file, attributes & ~FILE_ATTRIBUTE_READONLY)) {
    return lastError();
  }
  bool gone = false;
  if (posixDelete_) {
    gone = deleteAtOnce(file);
    posixDelete_ = gone || !isUnsupported(::GetLastError());
  }
  int error = 0;
  if (!gone) {
    // Deleted the older way, a file that another program holds keeps its
    // name taken until it is let go: it takes one that no run needs first.
    // When the deletion is refused (a mapped view), a file that stands
    // under another name too stays aside, the name free as asked: it goes
    // once the next run removes that name and the program lets go. A file
    // with no other name takes its own back, so that no file ever stands
    // only under a name that a run removes.
    const std::string aside = alone ? std::string() : stepAside(file, name);
    gone = deleteOnClose(file);
    error = gone ? 0 : lastError();
    std::wstring back;
    if (!gone && !aside.empty() && standard.NumberOfLinks > 1) {
      error = 0;
    } else if (!gone && !aside.empty() && path(name, back) == 0) {
      static_cast<void>(renameOpen(file, back, FileRenameInfo, 0));
    }
  }
  // The file stands on under its other names, or under this one: read-only still.
  if (readOnly && (standard.NumberOfLinks > 1 || !gone)) {
    static_cast<void>(setAttributes(file, attributes));
  }
  return error;
}

std::string FolderHost::stepAside(Handle file, std::string_view name) {
  const std::string gone = withSuffix(name, kGoneInfix);
  for (unsigned number = 1; number <= kMaxGoneNames; ++number) {
    std::string aside = gone + std::to_string(number);
    std::wstring at;
    if (path(aside, at) != 0) {
      return {};
    }
    if (renameOpen(file, at, FileRenameInfo, 0)) {
      return aside;
    }
    if (!isTaken(::GetLastError())) {
      return {};
    }
  }
  return {}; // when every such name is taken, the file goes under its own
}

int FolderHost::hold(std::string_view name) {
  // Once this is open, no program can open the file without sharing its
  // deletion, until the replace: its saved name can always go again.
  HANDLE file = nullptr;
  if (const int error = open(name, DELETE | FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, file);
      error != 0) {
    return error;
  }
  guards_.push_back(Guard{std::string(name), file});
  return 0;
}

void FolderHost::release(std::string_view name) {
  const auto guard = std::find_if(guards_.begin(), guards_.end(),
                                  [&](const Guard& held) { return held.name == name; });
  if (guard != guards_.end()) {
    ::CloseHandle(guard->file);
    guards_.erase(guard);
  }
}

int FolderHost::markReadOnly(std::string_view name) {
  // An open for attributes takes no part in sharing, so this meets no
  // other program; opened as itself, it never marks what a link points at.
  HANDLE file = nullptr;
  if (const int error =
          open(name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, OPEN_EXISTING, file);
      error != 0) {
    return error;
  }
  FILE_BASIC_INFO basic{};
  int error =
      ::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ? 0 : lastError();
  constexpr DWORD kKeepsItsOwn =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY;
  if (error == 0 && (basic.FileAttributes & kKeepsItsOwn) == 0 &&
      !setAttributes(file, basic.FileAttributes | FILE_ATTRIBUTE_READONLY)) {
    error = lastError();
  }
  ::CloseHandle(file);
  return error;
}

int FolderHost::namesWith(std::string_view part, std::vector<std::string>& found) {
  std::wstring pattern;
  if (const int error = path(withSuffix(withSuffix("*", part), "*"), pattern); error != 0) {
    return error;
  }
  WIN32_FIND_DATAW entry{};
  const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                           FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : errorCode(error);
  }
  do {
    // The tool's names are ASCII: any other name is somebody else's.
    const std::wstring_view wide = entry.cFileName;
    if (std::all_of(wide.begin(), wide.end(),
                    [](wchar_t c) { return static_cast<unsigned>(c) <= kDeleteByte; })) {
      found.emplace_back(wide.begin(), wide.end());
    }
  } while (::FindNextFileW(search, &entry));
  const DWORD error = ::GetLastError();
  ::FindClose(search);
  return error == ERROR_NO_MORE_FILES ? 0 : errorCode(error);
}

int FolderHost::openJournal(std::string_view name, unsigned long disposition) {
  HANDLE file = nullptr;
  if (const int error = open(name, GENERIC_READ | kRemoveAccess, kShareAll, disposition, file);
      error != 0) {
    return error; // EEXIST, ENOENT among them
  }
  const int error = plainFile(file) ? lockFarByte(file) : kErrorReservedName;
  if (error != 0 && disposition != CREATE_NEW) {
    ::CloseHandle(file);
    return error;
  }
  // A journal made here stays open even so: endJournal() removes it.
  if (journal_ != nullptr) {
    ::CloseHandle(journal_);
  }
  journal_ = file;
  return error;
}

int FolderHost::beginJournal(std::string_view name) {
  return openJournal(name, CREATE_NEW);
}

int FolderHost::adoptJournal(std::string_view name) {
  return openJournal(name, OPEN_EXISTING);
}

int FolderHost::markDone(std::string_view name, std::string_view other) {
  std::wstring to;
  if (const int error = path(other, to); error != 0) {
    return error;
  }
  if (journal_ != nullptr) {
    // Through the handle, and so its lock, whatever stands at name meanwhile.
    return renameOpen(journal_, to, FileRenameInfo, 0) ? 0 : lastError();
  }
  std::wstring from;
  if (const int error = path(name, from); error != 0) {
    return error;
  }
  return ::MoveFileExW(from.c_str(), to.c_str(), 0) ? 0 : lastError();
}

int FolderHost::endJournal(std::string_view name) {
  if (journal_ == nullptr) {
    return remove(name);
  }
  // Its lock goes with the handle, once its name has.
  const int error = removeOpen(journal_, name, false);
  ::CloseHandle(journal_);
  journal_ = nullptr;
  return error;
}

} // namespace dravenik::platform::windows
