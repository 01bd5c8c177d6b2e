#pragma once

#include <cerrno>
#include <sys/file.h>

namespace dravenik::platform::posix {

/// The error of the last failed call; never 0, so that a failure stays one.
inline int lastError() {
  return errno != 0 ? errno : EIO;
}

/// Takes a whole-file lock of mode (LOCK_SH or LOCK_EX) on fd without
/// waiting. Returns 0, busyError when another holds it, or the system's error.
inline int lockWithoutWaiting(int fd, int mode, int busyError) {
  while (::flock(fd, mode | LOCK_NB) != 0) {
    if (errno != EINTR) {
      return errno == EWOULDBLOCK ? busyError : lastError();
    }
  }
  return 0;
}

/// Takes a whole-file lock of mode (LOCK_SH or LOCK_EX) on fd, waiting in
/// the system for as long as another holds it. A signal cuts the wait short
/// (stop requests are noted without SA_RESTART); the wait ends there with
/// stoppedError when stopped() says so, else goes on. A request that comes
/// in the instant between the check and the call is seen once the lock is
/// had, before anything is done with it. Returns 0, stoppedError, or the
/// system's error.
template <typename Stopped> int lockWaiting(int fd, int mode, Stopped stopped, int stoppedError) {
  for (;;) {
    if (stopped()) {
      return stoppedError;
    }
    if (::flock(fd, mode) == 0) {
      return stopped() ? stoppedError : 0;
    }
    if (errno != EINTR) {
      return lastError();
    }
  }
}

} // namespace dravenik::platform::posix
