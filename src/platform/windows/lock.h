#pragma once

// The blocking locks with which a run waits its turn for an output folder
// on Windows.

#include "platform/folder_lock.h"
#include "platform/windows/folder_host.h"
#include "platform/windows/win32_constants.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <windows.h>

namespace dravenik::platform::windows {

/// Takes the exclusive lock of the byte at offset in file, waiting in the
/// system for as long as another process holds it. While it waits, a stop
/// request (Ctrl-C, Ctrl-Break, a closing console) ends the process at once
/// with kWindowsStopExitCode, as actOnStopRequest() would: a run waits only
/// while nothing of it stands in the folder. Returns 0, kErrorStopped when a
/// stop request came before the wait, or an error code.
int waitForLock(HANDLE file, std::uint64_t offset);

/// Waits as waitForLock() does until nobody holds the lock of the byte at
/// offset in the file at path (a system path), and lets it go again; 0 at
/// once when no file stands there.
int waitForLockAt(const std::wstring& path, std::uint64_t offset);

/// The folder lock's primitives (see folder_lock.h) in the folder at
/// directory (as typed). The lock is the far byte (kWindowsLockOffset) of
/// the lock file, which every run opens sharing everything (it must reach
/// the lock to wait on it, and the holder removes the file while others
/// have it open), and for writing too, though nothing is written: a server
/// that maps the lock to its system's (Wine, Samba) can then give it an
/// exclusive lock that other servers see.
class LockHost {
public:
  using LockFile = HANDLE;

  explicit LockHost(const std::string& directory) : folder_(directory) {}

  int openLockFile(std::string_view name, LockFile& file);
  bool isLockFile(LockFile file);
  int tryLock(LockFile file) { return lockFarByte(file); }
  int waitLock(LockFile file) { return waitForLock(file, kWindowsLockOffset); }
  int identify(LockFile file, Entry& entry) {
    entry = Entry{EntryKind::File}; // a plain file: isLockFile() said so
    return windows::identify(file, entry);
  }
  int look(std::string_view name, Entry& entry) { return folder_.look(name, entry); }
  int removeLockFile(LockFile file) { return removeOpenFile(file); }
  void closeLockFile(LockFile file) { ::CloseHandle(file); }
  void pause() { ::Sleep(kWindowsLockRetryMilliseconds); }

private:
  FolderHost folder_;
};

static_assert(FolderLockHost<LockHost>);

} // namespace dravenik::platform::windows
