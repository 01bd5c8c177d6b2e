#pragma once

// How a run holds an output folder by a lock file, and lets it go: written
// once, over a host's primitives on one open file, so that the way runs
// exclude each other is proven in the tests' fake as it runs on the host.
//
// The lock file stands at its name only while a run holds the folder or
// after a run was killed; it is never an output's file, so a run that
// waits for it, or loses the race to it, has made and written nothing. A
// run opens the file (made if missing), locks it, waiting or not, and then
// checks that the file it locked still stands at the name: the run that
// held the lock removes the file as its last step, while its lock still
// stands, so a run that got the lock of a removed file has only waited for
// that run, and starts again with what stands at the name now. Two runs
// therefore never hold the folder at once, however their calls interleave.

#include "constants.h"
#include "platform/commit_protocol.h"
#include "platform/errors.h"

#include <concepts>
#include <string>
#include <string_view>

namespace dravenik::platform {

/// What OutputFolder::open() does when another run holds the folder.
enum class WhenHeld {
  /// Returns kErrorDirectoryInUse at once.
  Refuse,
  /// Waits, in the system's blocking lock, until that run lets the folder
  /// go. A stop request ends the wait having changed nothing: open() then
  /// returns kErrorStopped, or on Windows the process ends at once as
  /// actOnStopRequest() would end it.
  Wait,
};

/// The primitives of a host that holds a folder by a lock file: each does
/// one thing to one open file or name and reports; they decide nothing.
template <typename Host>
concept FolderLockHost = requires(Host& host, std::string_view name, typename Host::LockFile& file,
                                  Entry& entry) {
  /// Opens what stands at name as itself (never what a link there
  /// points at), making an empty file when nothing does, so that any
  /// number of runs can hold it open at once. EACCES or kErrorLocked
  /// when the system refuses it.
  { host.openLockFile(name, file) } -> std::same_as<int>;
  /// True when the open file is one that a run makes: a regular,
  /// empty, writable file.
  { host.isLockFile(file) } -> std::same_as<bool>;
  /// Locks the open file without waiting: 0, kErrorDirectoryInUse while
  /// another run holds its lock, or the error.
  { host.tryLock(file) } -> std::same_as<int>;
  /// Locks the open file, waiting for as long as another run holds it:
  /// 0, kErrorStopped, or the error.
  { host.waitLock(file) } -> std::same_as<int>;
  /// Which file the open file is, as look() tells it.
  { host.identify(file, entry) } -> std::same_as<int>;
  /// What stands at name; a missing name is no error.
  { host.look(name, entry) } -> std::same_as<int>;
  /// Removes the open file from the folder.
  { host.removeLockFile(file) } -> std::same_as<int>;
  /// Closes the open file, letting its lock go.
  { host.closeLockFile(file) } -> std::same_as<void>;
  /// Lets a moment pass before the next try.
  { host.pause() } -> std::same_as<void>;
};

namespace lock {

/// Opens the lock file at name into file. Where the system refuses it, the
/// file may be one that its run removed while others still had it open (a
/// system that deletes the older way keeps the name taken, refusing every
/// open, until they let go, which each does as soon as it has the lock):
/// that is tried again, tries times in all, before the refusal is told. failed names the lock file
/// when something stands there that no run makes.
template <FolderLockHost Host>
int open(Host& host, std::string_view name, unsigned tries, typename Host::LockFile& file,
         std::string& failed) {
  for (unsigned tried = 1;; ++tried) {
    const int error = host.openLockFile(name, file);
    if (error == 0) {
      if (host.isLockFile(file)) {
        return 0;
      }
      host.closeLockFile(file);
      failed = name;
      return kErrorReservedName;
    }
    if (error != EACCES && error != kErrorLocked) {
      return error;
    }
    if (tried >= tries) {
      return error;
    }
    // Where nothing stands now, either the folder refuses a new file (each
    // try then costs two quick calls) or the removed file's name has just
    // gone: the next try tells, at once.
    Entry entry;
    if (host.look(name, entry) != 0 || entry.kind != EntryKind::Missing) {
      host.pause();
    }
  }
}

} // namespace lock

/// Takes the folder's lock file at name into held, waiting or not as
/// whenHeld says (see the top of this file); tries as lock::open() takes
/// it, and as many times starts again after a lock of a file no longer at
/// the name (each such start follows a run that let the folder go; a host
/// whose look() never agrees with identify() is told, not waited on for
/// ever). Returns 0, kErrorDirectoryInUse (Refuse, or past those starts),
/// kErrorStopped, kErrorReservedName with failed naming the lock file, or
/// the error.
template <FolderLockHost Host>
int takeFolderLock(Host& host, std::string_view name, WhenHeld whenHeld, unsigned tries,
                   typename Host::LockFile& held, std::string& failed) {
  for (unsigned started = 1;; ++started) {
    typename Host::LockFile file{};
    if (const int error = lock::open(host, name, tries, file, failed); error != 0) {
      return error;
    }
    int error = host.tryLock(file);
    if (error == kErrorDirectoryInUse && whenHeld == WhenHeld::Wait) {
      error = host.waitLock(file);
    }
    Entry locked;
    Entry standing;
    if (error == 0 && host.identify(file, locked) == 0 && host.look(name, standing) == 0 &&
        sameFile(locked, standing)) {
      held = file;
      return 0;
    }
    host.closeLockFile(file);
    if (error != 0) {
      return error;
    }
    // The lock of a file no longer at the name: its run has let the folder go.
    if (started >= tries) {
      return kErrorDirectoryInUse;
    }
  }
}

/// Lets the folder go: removes the lock file while its lock still stands,
/// so that a run waiting on it starts again with the next one, then closes
/// it. A removal that fails leaves the file for the next run to take over.
template <FolderLockHost Host> void letFolderLockGo(Host& host, typename Host::LockFile& held) {
  static_cast<void>(host.removeLockFile(held));
  host.closeLockFile(held);
}

} // namespace dravenik::platform
