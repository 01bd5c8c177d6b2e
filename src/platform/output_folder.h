#pragma once

#include "platform/folder_lock.h"
#include "platform/raw_file.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dravenik::platform {

/// This host's primitives on the output folder (see output_steps.h).
#ifdef _WIN32
namespace windows {
class FolderHost;
} // namespace windows
using HostFolder = windows::FolderHost;
#else
namespace posix {
class FolderHost;
} // namespace posix
using HostFolder = posix::FolderHost;
#endif

/// The output folder of one run. It is taken for the run's whole length, so
/// that two runs never mix their files in it, and every file of the run is
/// made in the folder that was taken, never again by path, so that a folder
/// renamed or replaced meanwhile never receives part of a run.
///
/// A run's files are made as new files under staging names that no search
/// for programs takes (NAME.dravenik-new) and put in place all together by
/// commit(), over whatever stood at the output names: a link or a device
/// there is replaced, never written through, and a run that stops before
/// its commit leaves the folder as it was. How the commit goes, and how the
/// next run puts right what a killed one left, is in output_steps.h and
/// commit_protocol.h, written once for every host.
class OutputFolder {
public:
  OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;
  /// Removes the new files that were not committed, then lets the folder go.
  ~OutputFolder();

  /// Takes the folder at directory (used exactly as typed), waiting or not
  /// as whenHeld says, then brings it back to one complete set: what a
  /// killed run left is rolled back or finished, and its new files are
  /// removed; stop requests wait until that is done. Returns 0, kErrorDirectoryInUse when another
  /// run holds it (Refuse only), kErrorStopped, kErrorReservedName, or the system's error.
  int open(const std::string& directory, WhenHeld whenHeld = WhenHeld::Refuse);
  /// True when directory leads to this same folder, whatever its path.
  bool isSameAs(const std::string& directory) const;
  /// Makes the new, empty file that commit() puts in place as name, and
  /// opens it into file for writing. A file replacing a regular file gets
  /// what its owner gave it as far as the host and the process's rights
  /// allow, and never wider access; a new one gets the host's default.
  int create(std::string_view name, RawFile& file);
  /// Opens the new file made for name, for reading what this run wrote.
  int openNew(std::string_view name, RawFile& file) const;
  /// Puts every new file in place as its name, all or none. The files must
  /// be closed. Stop requests wait until it is done.
  int commit();
  /// Removes every new file that was not committed.
  void discard();
  /// The entry of the folder that the last failure of open(), create() or
  /// commit() concerns (an output, staging or reserved name), for messages.
  const std::string& failedEntry() const { return failed_; }

private:
  /// The folder, open and held; null until open() succeeds.
  std::unique_ptr<HostFolder> host_;
  /// Output names whose new files exist and are not yet in place.
  std::vector<std::string> made_;
  std::string failed_;
};

} // namespace dravenik::platform
