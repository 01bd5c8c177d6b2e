#pragma once

// The Windows build's own numbers and texts: what its system calls are
// given, beside the tool's texts in constants.h. Free of <windows.h>, so
// that the tests built for Linux that drive the .exe can name them too.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dravenik {

/// What stands for the backslash that starts each path literal.
inline constexpr char kWindowsPathSeparator = '\\';
/// What a Windows directory search is given after the directory: every
/// name, as on POSIX hosts, since the generated files' names (two of them
/// not ending in .asm) tell a project folder that is another run's output.
inline constexpr std::wstring_view kWindowsSearchPattern = L"*";
/// The largest single read or write, whose calls take a 32-bit count.
inline constexpr std::size_t kWindowsMaxTransfer = std::size_t{1} << 30;
/// The output folder's lock file, made by the run that takes the folder and
/// removed by it as it lets the folder go: reserved for the tool, and no
/// output's name, so that a run that waits or loses the race to it has
/// made and written nothing of the folder's files.
inline constexpr std::string_view kWindowsLockFileName = "dravenik.lock";
/// How often, and how long apart, a run tries to open a lock file that
/// refuses it because it was removed while other runs still had it open:
/// the name stays taken until they let go, a moment (Windows without POSIX
/// deletion). Past that, the refusal is another program's, and told.
inline constexpr unsigned kWindowsLockOpenTries = 500;
inline constexpr unsigned long kWindowsLockRetryMilliseconds = 10;
/// The byte that a run locks in the folder's lock file to hold the output
/// folder, and in the commit's journal to keep its commit its own:
/// far beyond any data, so that no read or write of the file ever meets
/// the lock, and below 2^63, where every host that maps the lock to its own
/// (Wine, Samba) can still place it.
inline constexpr std::uint64_t kWindowsLockOffset = std::uint64_t{1} << 62;
/// Prefixes of paths: the form without a length limit, its network form,
/// and the device form that is passed on unchanged.
inline constexpr std::wstring_view kWindowsLongPathPrefix = L"\\\\?\\";
inline constexpr std::wstring_view kWindowsLongUncPrefix = L"\\\\?\\UNC\\";
inline constexpr std::wstring_view kWindowsDevicePrefix = L"\\\\.\\";
inline constexpr std::wstring_view kWindowsUncPrefix = L"\\\\";
/// What stands for a character that the system code page cannot hold.
inline constexpr const char* kWindowsDefaultChar = "?";
/// The exit status of a run stopped by Ctrl-C, Ctrl-Break or a closing
/// console: STATUS_CONTROL_C_EXIT, as the system's own handling of these
/// requests ends a process (the run first removes its new files or
/// finishes its commit).
inline constexpr unsigned kWindowsStopExitCode = 0xC000013Au;
/// SetFileInformationByHandle's classes that delete and rename with POSIX
/// semantics (recent Windows 10 and later, on NTFS): a name goes at once,
/// even while another program holds the file open. MinGW's headers name
/// them only for later targets.
inline constexpr int kWindowsFileDispositionInfoEx = 21;
inline constexpr int kWindowsFileRenameInfoEx = 22;
/// How far the high half of a 64-bit number that a call gives in two 32-bit
/// halves (a file index, a lock's offset) stands above the low half.
inline constexpr unsigned kWindowsHighHalfShift = 32;

} // namespace dravenik
