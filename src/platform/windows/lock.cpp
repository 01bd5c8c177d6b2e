#include "platform/windows/lock.h"

#include "constants.h"
#include "platform/output_folder.h"
#include "platform/raw_file.h"
#include "platform/stop_requests.h"
#include "platform/windows/system.h"
#include "platform/windows/win32_constants.h"

namespace dravenik::platform::windows {

namespace {

/// What a run opens the lock file with: to lock a byte (for writing: see
/// LockHost), to tell what the file is, and to remove it.
constexpr DWORD kLockAccess = GENERIC_READ | GENERIC_WRITE | DELETE;

/// Stands first among the console's handlers while a run waits: the wait
/// cannot be cut short from here, and nothing of the run needs undoing.
BOOL WINAPI endAtOnce(DWORD) {
  ::ExitProcess(kWindowsStopExitCode);
  return TRUE;
}

} // namespace

int waitForLock(HANDLE file, std::uint64_t offset) {
  if (!::SetConsoleCtrlHandler(endAtOnce, TRUE)) {
    return lastError();
  }
  int error = 0;
  if (stopRequested()) {
    error = kErrorStopped; // noted before the handler above stood
  } else {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
      error = lastError();
    }
  }
  static_cast<void>(::SetConsoleCtrlHandler(endAtOnce, FALSE));
  return error;
}

int waitForLockAt(const std::wstring& path, std::uint64_t offset) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : errorCode(error);
  }
  const int error = waitForLock(file, offset);
  ::CloseHandle(file); // lets the lock go
  return error;
}

int LockHost::openLockFile(std::string_view name, LockFile& file) {
  return folder_.open(name, kLockAccess, kShareAll, OPEN_ALWAYS, file);
}

bool LockHost::isLockFile(LockFile file) {
  FILE_STANDARD_INFO standard{};
  FILE_BASIC_INFO basic{};
  return plainFile(file) &&
         ::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) &&
         ::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
         standard.EndOfFile.QuadPart == 0 && (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
}

} // namespace dravenik::platform::windows
