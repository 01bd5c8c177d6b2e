#pragma once

// How a run takes its output folder, makes its new files there, puts them
// in place and lets the folder go: written once, over a host's primitives,
// so that every host, and the tests' fake folder with several runs on it,
// goes through the same steps. What the commit and the repair do inside
// them is in commit_protocol.h.

#include "constants.h"
#include "platform/commit_protocol.h"
#include "platform/errors.h"
#include "platform/folder_lock.h"
#include "platform/stop_requests.h"

#include <algorithm>
#include <concepts>
#include <string>
#include <string_view>
#include <vector>

namespace dravenik::platform {

/// A host's primitives on the one output folder it holds open, beyond the
/// commit's: each does one thing and reports; they decide nothing.
template <typename Host>
concept OutputFolderHost = CommitHost<Host> &&
    requires(Host& host, std::string_view name, std::string_view other, WhenHeld whenHeld,
             std::string& failed, typename Host::NewFile& file) {
  /// Takes the folder's lock, waiting or not as whenHeld says: 0,
  /// kErrorDirectoryInUse, kErrorStopped, kErrorReservedName (failed
  /// then names the entry), or the error.
  { host.takeFolder(whenHeld, failed) } -> std::same_as<int>;
  /// Lets the lock go; nothing when it is not held.
  { host.letFolderGo() } -> std::same_as<void>;
  /// Waits until no run holds the journal at name; 0 at once when none does.
  { host.waitForJournal(name) } -> std::same_as<int>;
  /// Holds stop requests back for as long as what it returns lives.
  host.holdStops();
  /// Makes the new file other, which is to become the output name,
  /// never over anything and never through a link, and opens it into
  /// file for writing.
  { host.makeNew(name, other, file) } -> std::same_as<int>;
  /// Gives the new file of name, open as file, what the file now at
  /// name has from its owner, never wider, before a byte is written.
  { host.takeAccess(name, file) } -> std::same_as<int>;
};

namespace steps {

/// Takes the folder (see folder_lock.h for WhenHeld), then brings it back
/// to one complete set: what a killed run left is rolled back or finished,
/// with stop requests held back meanwhile, and its new files go. A live
/// commit of a run that this lock does not hold back (another host's
/// build) is waited for when whenHeld says so, the folder let go
/// meanwhile. Returns 0 with the folder held, or the error with it let go;
/// failed names the entry it concerns.
template <OutputFolderHost Host> int open(Host& host, WhenHeld whenHeld, std::string& failed) {
  for (;;) {
    failed = kIncludeFileName;
    if (const int error = host.takeFolder(whenHeld, failed); error != 0) {
      return error;
    }
    int error = 0;
    {
      [[maybe_unused]] const auto held = host.holdStops();
      error = repair(host, failed);
    }
    if (error == 0) {
      // New files of a killed run: nobody else writes them while the folder is ours.
      removeStaged(host);
      return 0;
    }
    host.letFolderGo();
    if (error != kErrorDirectoryInUse || whenHeld != WhenHeld::Wait) {
      return error;
    }
    for (const std::string_view name : {kCommitJournalName, kCommitDoneName}) {
      if (const int waited = host.waitForJournal(name); waited != 0) {
        failed = name;
        return waited;
      }
    }
  }
}

/// Makes the new file of the output name, empty, and opens it into file;
/// a new file that a failed run of this process left at its staging name
/// goes first. made lists the outputs whose new files exist. What is in the
/// way at the staging name is named by its own path in failed, since the
/// user finds nothing wrong at the output's.
template <OutputFolderHost Host>
int create(Host& host, std::string_view name, std::vector<std::string>& made,
           typename Host::NewFile& file, std::string& failed) {
  const std::string staged = commit::withSuffix(name, kStagingSuffix);
  failed = name;
  int error = host.remove(staged);
  if (error == 0) {
    error = host.makeNew(name, staged, file);
  }
  if (error != 0) {
    Entry entry;
    if (host.look(staged, entry) == 0 && entry.kind != EntryKind::Missing) {
      failed = staged;
    }
    return error;
  }
  if (std::find(made.begin(), made.end(), name) == made.end()) {
    made.emplace_back(name);
  }
  return host.takeAccess(name, file);
}

/// Puts every new file in made in place, all or none, with stop requests
/// held back; made is emptied once they stand.
template <OutputFolderHost Host>
int commit(Host& host, std::vector<std::string>& made, std::string& failed) {
  [[maybe_unused]] const auto held = host.holdStops();
  failed.clear();
  if (stopRequested()) {
    return kErrorStopped; // asked to stop before anything moved: nothing does
  }
  const int error = commitFiles(host, made, failed);
  if (error == 0) {
    made.clear();
  }
  return error;
}

/// Removes the new files in made that were not put in place.
template <OutputFolderHost Host> void discard(Host& host, std::vector<std::string>& made) {
  for (const std::string& name : made) {
    static_cast<void>(host.remove(commit::withSuffix(name, kStagingSuffix)));
  }
  made.clear();
}

} // namespace steps

} // namespace dravenik::platform
