#pragma once

#include <string>

namespace dravenik::platform {

/// Error codes of our own, beside the operating system's (which are positive).
inline constexpr int kErrorNotRegularFile = -1;
inline constexpr int kErrorLocked = -2;
inline constexpr int kErrorDirectoryInUse = -3;
/// A stop request came while the run was under way (see stopRequested()).
inline constexpr int kErrorStopped = -4;
/// A project file's name holds a CR or an LF: written into an assembler
/// source, it would start a line of its own.
inline constexpr int kErrorNameHoldsLineBreak = -5;
/// A project file's name has a character that the host's narrow character
/// set cannot hold, so no name the tool could write would be the file's.
inline constexpr int kErrorNameOutsideCodePage = -6;
/// A project file's name holds LineMark, which separates the names in the
/// name list: the list would read one name too many.
inline constexpr int kErrorNameHoldsLineMark = -7;
/// Something that no run of the tool made stands at one of the names the
/// commit reserves (see OutputFolder); it is left as it is.
inline constexpr int kErrorReservedName = -8;
/// The file system will not give this entry a second name (no hard links,
/// another user's file, too many links): the commit moves it aside instead.
inline constexpr int kErrorNoSecondName = -9;
/// Another user's entry at an output's name, in a folder that lets each
/// user rename or remove only their own (the sticky bit): the commit could
/// neither replace it nor undo a second name given to it.
inline constexpr int kErrorOthersEntry = -10;

/// The words for an error code: the system's description, or ours for our own codes.
std::string errorText(int code);

} // namespace dravenik::platform
