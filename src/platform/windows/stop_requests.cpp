#include "platform/stop_requests.h"

#include "platform/windows/win32_constants.h"

#include <atomic>
#include <windows.h>

namespace dravenik::platform {

namespace {

/// The one flag the console handler sets: a stop request is waiting.
std::atomic<bool> gStopRequest{false};

/// Ctrl-C, Ctrl-Break, a closing console, a logoff or a shutdown: noted
/// for the run to act on at its next safe point. The repair and the commit
/// never look: they run to their end first.
BOOL WINAPI noteStopRequest(DWORD event) {
  gStopRequest.store(true);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    return TRUE;
  }
  // The others end the process as soon as this returns: it waits here, so
  // that the run removes its new files or finishes its commit and ends
  // itself first, within the seconds the system gives.
  ::Sleep(INFINITE);
  return TRUE;
}

} // namespace

void prepareProcess() {
  // No dialog box ever waits for an answer (a drive without its medium, say).
  ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // Should the handler not be taken, such a request ends the process at
  // once, as a kill would, and the next run repairs what it left.
  static_cast<void>(::SetConsoleCtrlHandler(noteStopRequest, TRUE));
}

bool stopRequested() {
  return gStopRequest.load();
}

void actOnStopRequest() {
  if (stopRequested()) {
    ::ExitProcess(kWindowsStopExitCode);
  }
}

} // namespace dravenik::platform
