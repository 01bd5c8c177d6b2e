#pragma once

// The blocking locks with which a run waits its turn for an output folder
// on Windows.

#include <cstdint>
#include <string>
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

} // namespace dravenik::platform::windows
