/*
 * Translates between the tool and the Windows API: it maps system errors to the POSIX codes the
 * tool reports, converts text from the system code page to UTF-16, and builds absolute "\\?\"
 * paths. systemPath widens the path, resolves everything up to the last separator through
 * fullPath, picks the long-path prefix, and then appends the last component untouched.
 */
#include "platform/windows/system.h"

#include "constants.h"
#include "platform/raw_file.h"
#include "platform/windows/win32_constants.h"

#include <cerrno>
#include <climits>
#include <windows.h>

namespace dravenik::platform::windows {

// Any system error not listed below becomes EIO.
int errorCode(unsigned long systemError) {
  switch (systemError) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
  case ERROR_INVALID_NAME:
  case ERROR_BAD_NETPATH:
  case ERROR_BAD_NET_NAME:
    return ENOENT;
  case ERROR_ACCESS_DENIED:
    return EACCES;
  case ERROR_WRITE_PROTECT:
    return EROFS;
  case ERROR_SHARING_VIOLATION:
  case ERROR_LOCK_VIOLATION:
    return kErrorLocked;
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:
    return ENOSPC;
  case ERROR_DIRECTORY:
    return ENOTDIR;
  case ERROR_FILE_EXISTS:
  case ERROR_ALREADY_EXISTS:
    return EEXIST;
  case ERROR_DIR_NOT_EMPTY:
    return ENOTEMPTY;
  case ERROR_FILENAME_EXCED_RANGE:
    return ENAMETOOLONG;
  case ERROR_NOT_ENOUGH_MEMORY:
  case ERROR_OUTOFMEMORY:
    return ENOMEM;
  case ERROR_NO_UNICODE_TRANSLATION:
    return EILSEQ;
  default:
    return EIO;
  }
}

int lastError() {
  return errorCode(::GetLastError());
}

bool widen(std::string_view text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) {
    return true;
  }
  // MultiByteToWideChar counts in int, so longer text is refused, and lastError() then reports
  // ENAMETOOLONG.
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  const int size = static_cast<int>(text.size());
  // A null buffer makes this call return only the number of UTF-16 units needed.
  const int needed = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  if (needed <= 0) {
    return false;
  }
  wide.resize(static_cast<std::size_t>(needed));
  return ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), needed) == needed;
}

namespace {

/// Windows' own absolute form of path (which must not be empty).
int fullPath(const std::wstring& path, std::wstring& full) {
  // With no buffer, the result counts the terminating null.
  const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) {
    return lastError();
  }
  full.resize(needed);
  const DWORD got = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  // On success, the length returned leaves out the null, so it is below needed; a larger value
  // means the path grew between the two calls.
  if (got == 0 || got >= needed) {
    return got == 0 ? lastError() : EIO;
  }
  full.resize(got);
  return 0;
}

} // namespace

int systemPath(const std::string& path, std::wstring& result) {
  std::wstring wide;
  if (!widen(path, wide)) {
    return lastError();
  }
  if (wide.starts_with(kWindowsLongPathPrefix) || wide.starts_with(kWindowsDevicePrefix)) {
    result = wide;
    return 0;
  }
  // Windows takes the POSIX separator too.
  constexpr wchar_t separators[] = {kWindowsPathSeparator, kPosixPathSeparator, L'\0'};
  // Example: for "out\con.asm", cut is 3, only "out\" is resolved, and "con.asm" is appended
  // afterwards as it stands.
  const std::size_t cut = wide.find_last_of(separators);
  std::wstring full;
  if (const int error = fullPath(cut == std::wstring::npos ? wide : wide.substr(0, cut + 1), full);
      error != 0) {
    return error;
  }
  if (full.starts_with(kWindowsLongPathPrefix) || full.starts_with(kWindowsDevicePrefix)) {
    result = full;
  } else if (full.starts_with(kWindowsUncPrefix)) {
    // Example: "\\srv\share\" becomes "\\?\UNC\srv\share\", since the leading two backslashes are
    // dropped.
    result = kWindowsLongUncPrefix;
    result.append(full, kWindowsUncPrefix.size());
  } else {
    result = kWindowsLongPathPrefix;
    result += full;
  }
  if (cut != std::wstring::npos) {
    result.append(wide, cut + 1);
  }
  return 0;
}

} // namespace dravenik::platform::windows
