#pragma once

#include "platform/commit_protocol.h"
#include "platform/output_steps.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dravenik::platform::windows {

/// A system handle (HANDLE), named here without <windows.h>.
using Handle = void*;

/// The `\\?\` path of name in the folder at directory (as typed); an empty
/// name gives the folder's own. Returns 0 or an error code.
int pathIn(const std::string& directory, std::string_view name, std::wstring& path);

/// Fills entry's identity from the entry open as file: its file index, the
/// volume left at 0. Every entry this host looks at stands in the one
/// folder, on its volume, so the index alone tells its files apart; and
/// asking for the volume's serial number, as GetFileInformationByHandle
/// does, costs Wine a round trip to its mount manager, about a millisecond
/// per look. Returns 0 or the error.
int identify(Handle file, Entry& entry);

/// True when file is open on a regular file of a disk: no folder, no link,
/// no device.
bool plainFile(Handle file);

/// Takes the lock on the far byte (kWindowsLockOffset) of file without
/// waiting. Returns 0, kErrorDirectoryInUse when another holds it, or the error.
int lockFarByte(Handle file);

/// Removes the file open as file (with DELETE access), with POSIX semantics
/// where the system has them (its name goes at once), else the older way
/// (its name goes once every handle of it is closed). Returns 0 or the error.
int removeOpenFile(Handle file);

/// The output folder's primitives (see output_steps.h and commit_protocol.h)
/// on the taken folder: each
/// bare name becomes the `\\?\` path of that name in the folder as typed
/// (the folder is held open without FILE_SHARE_DELETE for the run, so that
/// path keeps leading to it). No call follows a link: what a call opens, it
/// opens as itself.
///
/// What is Windows' own here: a file that another program holds without
/// sharing its deletion cannot be renamed or removed, so hold() takes the old
/// file with DELETE access until release(); renames and deletions use POSIX
/// semantics where the system has them, else the older calls, and a
/// deletion that would keep the name taken while another program holds the
/// file first steps aside to NAME.dravenik-gone-N; when the deletion is
/// refused (a mapped view), it stays there if it has another name, and
/// steps back if not, so that it never stands only under a name that a run
/// removes; the journal carries a
/// byte-range lock, so that a run that takes the folder while another still
/// ends its commit tells the live commit from a killed one; and Windows
/// replaces and removes no read-only file, so replace() and remove() lift
/// the attribute for their own step only, as a POSIX host's rename and
/// unlink ignore a file's mode (the commit never replaces a read-only file,
/// nor removes a name of one that stays).
class FolderHost {
public:
  /// An open file's handle, as a number.
  using NewFile = std::intptr_t;
  /// Stop requests need no holding back here: the console handler only notes them.
  struct StopsNoted {};

  /// Holds no folder until openFolder().
  FolderHost() = default;
  /// directory: the taken folder, as typed.
  explicit FolderHost(std::string directory);
  /// Lets go of every held file and of the journal (and of its lock), and
  /// closes the folder that openFolder() opened.
  ~FolderHost();
  FolderHost(const FolderHost&) = delete;
  FolderHost& operator=(const FolderHost&) = delete;

  /// Opens the folder at directory (as typed) without FILE_SHARE_DELETE, so
  /// that nobody can rename or remove it while the run lasts and its path
  /// keeps leading to it; listing, reading and writing inside stay open to
  /// everyone. A file where the folder should be is ENOTDIR.
  int openFolder(const std::string& directory);
  /// True when directory leads to the folder held open, whatever its path.
  bool isFolder(const std::string& directory) const;
  /// Locks the lock file (kWindowsLockFileName) as folder_lock.h does it.
  int takeFolder(WhenHeld whenHeld, std::string& failed);
  void letFolderGo();
  /// Waits on the journal's lock at name.
  int waitForJournal(std::string_view name);
  StopsNoted holdStops() { return {}; }
  /// CREATE_NEW, which no link at other lets through; shared for reading only.
  int makeNew(std::string_view name, std::string_view other, NewFile& file);
  /// A new file has the folder's inherited access (see keepAccess()).
  int takeAccess(std::string_view /*name*/, NewFile /*file*/) { return 0; }
  /// Opens the new file at name for reading; anything but a file on a disk
  /// is kErrorNotRegularFile.
  int openForReading(std::string_view name, NewFile& file) const;

  /// Opens name as itself (never what a link there points at; a folder
  /// too), as CreateFileW does with access, share and disposition, leaving
  /// GetLastError() as it does. Returns 0 or the error (ENOENT, EEXIST and
  /// kErrorLocked among them).
  int open(std::string_view name, unsigned long access, unsigned long share,
           unsigned long disposition, Handle& file) const;

  /// A link (reparse point) is Other; identity as identify() gives it.
  int look(std::string_view name, Entry& entry);
  /// CREATE_NEW, which no link at name lets through.
  int makeMarker(std::string_view name);
  /// A hard link; a file system without them (FAT), a file at its link
  /// limit and a link at name give kErrorNoSecondName (the link then steps
  /// aside as itself).
  int secondName(std::string_view name, std::string_view other);
  /// Through the hold on name when there is one; never over anything.
  int moveAside(std::string_view name, std::string_view other);
  /// A read-only file at other loses the attribute for this step only: the
  /// replaced file has it back wherever it then stands (its saved name).
  /// Where the system cannot replace a file that another program holds
  /// open sharing its deletion, that file's name goes first.
  int replace(std::string_view name, std::string_view other);
  /// A read-only file goes too; where it has another name, it stays
  /// read-only there.
  int remove(std::string_view name);
  /// Opens what stands at name with DELETE access: a program that holds it
  /// without sharing its deletion stops the commit (kErrorLocked) before
  /// anything moves, and none can start to until release().
  int hold(std::string_view name);
  /// Lets go of the hold on name.
  void release(std::string_view name);
  /// A new file has the folder's inherited access, as every new file here;
  /// copying a file's own access list needs rights the user often lacks.
  int keepAccess(std::string_view /*old*/, std::string_view /*fresh*/) { return 0; }
  /// Sets the read-only attribute of the file at name (no folder, no link).
  int markReadOnly(std::string_view name);
  /// The names in the folder that contain part.
  int namesWith(std::string_view part, std::vector<std::string>& found);
  /// The journal is made new and locked; a found one is locked without
  /// waiting (kErrorDirectoryInUse while a live run holds it, ENOENT when
  /// it has just gone). It is renamed and removed through its handle, or by
  /// name when none is open.
  int beginJournal(std::string_view name);
  int adoptJournal(std::string_view name);
  int markDone(std::string_view name, std::string_view other);
  int endJournal(std::string_view name);

private:
  /// A file held from hold() to release().
  struct Guard {
    std::string name;
    Handle file;
  };

  /// The system path of name in the folder; of name and other.
  int path(std::string_view name, std::wstring& result) const {
    return pathIn(directory_, name, result);
  }
  int paths(std::string_view name, std::string_view other, std::wstring& from,
            std::wstring& to) const {
    const int error = path(name, from);
    return error != 0 ? error : path(other, to);
  }
  /// Opens the journal at name as disposition (CREATE_NEW, OPEN_EXISTING) says, and locks it.
  int openJournal(std::string_view name, unsigned long disposition);
  /// Renames the file at from over the one at to.
  int rename(const std::wstring& from, const std::wstring& to, std::string_view toName);
  /// Removes the entry open as file (with DELETE and attribute access) at
  /// name; alone: no other program holds it, so its name goes with the handle.
  int removeOpen(Handle file, std::string_view name, bool alone);
  /// Gives the file open as file, at name, a name that no run needs, and
  /// says which (none when every one was taken or the rename failed).
  std::string stepAside(Handle file, std::string_view name);

  std::string directory_;
  /// The folder and its lock file, from openFolder() and takeFolder().
  Handle folder_ = nullptr;
  Handle lock_ = nullptr;
  std::uint64_t volume_ = 0;
  std::uint64_t index_ = 0;
  std::vector<Guard> guards_;
  Handle journal_ = nullptr;
  /// Cleared once the system or the file system refuses POSIX semantics or
  /// hard links, so that later calls go straight to the other way.
  bool posixRename_ = true;
  bool posixDelete_ = true;
  bool hardLinks_ = true;
};

static_assert(OutputFolderHost<FolderHost>);

} // namespace dravenik::platform::windows
