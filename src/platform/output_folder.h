#pragma once

#include "platform/posix/ownership.h"
#include "platform/raw_file.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dravenik::platform {

/// The output folder of one run. It is taken for the run's whole length, so
/// that two runs never mix their files in it, and every file of the run is
/// made in the folder that was taken, never again by path, so that a folder
/// renamed or replaced meanwhile never receives part of a run.
///
/// A run's files are made as new files under staging names that no search
/// for programs takes (NAME.dravenik-new) and put in place all together by
/// commit(), over whatever stood at the output names: a link or a device
/// there is replaced, never written through, and a run that stops before
/// its commit leaves the folder as it was.
///
/// The commit, the same on every host so that either repairs what the other
/// left in a shared folder:
///  1. the journal "dravenik.commit" is made, empty;
///  2. for each output, what stands at NAME is saved as a second hard link
///     NAME.dravenik-old, or, where nothing stands, the empty marker
///     NAME.dravenik-none is made;
///  3. each new file is renamed over its NAME in one step: no name is ever
///     missing, and the old file stays reachable;
///  4. the journal is renamed "dravenik.done": from here on the new set stands;
///  5. the saved links and markers are removed, then "dravenik.done".
/// A step that fails undoes the ones before, last first, so the folder is as
/// it was. A run that finds the journal rolls the commit back the same way
/// (a saved link that is the file at its name is only removed; one that is
/// another file goes back there; a marker whose new file has moved removes
/// it); a run that finds "dravenik.done" finishes step 5. A saved link or
/// marker without either, or anything but a regular file at these names,
/// was not left by a run: the run stops there and moves nothing. Where the
/// file system has no hard links (FAT), the POSIX build renames the new files
/// over the old ones directly after checking what would stop them; the
/// Windows build lets each old file step aside under its saved name, so that
/// the journal still puts a killed run right. On Windows the journal is also
/// locked until the last step: a run that takes the folder after the lock
/// file has moved, while a commit still cleans up, is told the folder is in
/// use.
class OutputFolder {
public:
  OutputFolder() = default;
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;
  /// Removes the new files that were not committed, then lets the folder go.
  ~OutputFolder();

  /// Takes the folder at directory (used exactly as typed) without waiting,
  /// then brings it back to one complete set: what a killed run left is
  /// rolled back or finished as above, and its new files are removed.
  /// Returns 0, kErrorDirectoryInUse when another run holds it,
  /// kErrorReservedName, or the system's error.
  int open(const std::string& directory);
  /// True when directory leads to this same folder, whatever its path.
  bool isSameAs(const std::string& directory) const;
  /// Makes the new, empty file that commit() puts in place as name, and
  /// opens it into file for writing. A file replacing a regular file gets
  /// what its owner gave it as far as the host and the process's rights
  /// allow, and never wider access; a new one gets the host's default.
  int create(std::string_view name, RawFile& file);
  /// Opens the new file made for name, for reading what this run wrote.
  int openNew(std::string_view name, RawFile& file) const;
  /// Puts every new file in place as its name, all or none (see above). The
  /// files must be closed. Stop requests wait until it is done.
  int commit();
  /// Removes every new file that was not committed.
  void discard();
  /// The entry of the folder that the last failure of open(), create() or
  /// commit() concerns (an output, staging or reserved name), for messages.
  const std::string& failedEntry() const { return failed_; }

private:
  std::intptr_t handle_ = -1;
  /// The path the folder was taken by, for hosts whose calls take paths.
  std::string directory_;
  /// What the folder is, whatever path leads to it.
  std::uint64_t volume_ = 0;
  std::uint64_t index_ = 0;
  /// Output names whose new files exist and are not yet in place.
  std::vector<std::string> made_;
  /// What each new file took over from the file it replaces (POSIX hosts),
  /// so that the commit can carry what changed since.
  std::map<std::string, posix::OldAccess, std::less<>> access_;
  std::string failed_;
};

/// Makes the process fit to run unattended: standard descriptors that are
/// closed are opened on the null device (so no file of the run takes them),
/// a console or file-size limit that went away reports a failed write
/// instead of killing the process, and a stop request (interrupt, terminate,
/// hang-up; Ctrl-C, Ctrl-Break and a closing console on Windows) is noted
/// and cuts short a wait on a console or a file, to be acted on where the
/// run chooses.
void prepareProcess();
/// True when a stop request is waiting.
bool stopRequested();
/// Ends the process the way the waiting stop request would have, had it not
/// been noted; returns only when none is waiting.
void actOnStopRequest();

} // namespace dravenik::platform
