#pragma once

// Every text and number the tool uses. Generated files and console output
// are read by scripts and assemblers, so these bytes are part of the contract.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dravenik {

// --- Console --------------------------------------------------------------

/// First line of every run.
inline constexpr std::string_view kTitle = "\nDRAVENIK v.1.0\n";
/// Says what the tool does and how to call it; the empty line after it is part of the dialogue.
inline constexpr std::string_view kCredit =
    "Gathers the programs of a 68000 assembly project into tables. "
    "Usage: dravenik PROJECT_DIR OUTPUT_DIR\n\n";
/// The only argument of a call that asks for the help text or the version
/// instead of a run, as GNU programs take them. Followed by anything, one
/// of them is a wrong call, not a folder: whoever typed it meant an option.
inline constexpr std::string_view kHelpOption = "--help";
inline constexpr std::string_view kShortHelpOption = "-h";
inline constexpr std::string_view kVersionOption = "--version";
/// Skipped as the first argument, so that a folder whose name starts with
/// "-" can follow it; every other argument is a folder.
inline constexpr std::string_view kEndOfOptions = "--";
/// What --version prints: the name and the version of the title.
inline constexpr std::string_view kVersionLine = "dravenik 1.0\n";
/// What --help prints after the title.
inline constexpr std::string_view kHelp =
    "Usage: dravenik [--] PROJECT_DIR OUTPUT_DIR\n"
    "       dravenik -h | --help | --version\n"
    "\n"
    "Takes every file of PROJECT_DIR whose name ends in .asm (in any case) as one\n"
    "program of a 68000 assembly project and writes four files into OUTPUT_DIR:\n"
    "  prginc.asm  holds a dc.l table of the labels Prg1, Prg2, ... and one\n"
    "              line \"PrgN include 'proj\\NAME'\" per program.\n"
    "  prglst.dat  holds the program names, the byte 0x80 between two of them.\n"
    "  prgscr.dat  holds every program's source lines, each followed by 0x80,\n"
    "              one block per program.\n"
    "  prgsrc.asm  holds a dc.l table ProjectScr+OFFSET that points at each\n"
    "              program's block in prgscr.dat.\n"
    "A run that fails says why, changes none of the four files and exits with 1.\n"
    "\n"
    "Manual page: man dravenik where the tool was installed, or, at the top of\n"
    "the source tree, man ./man/dravenik.1. README: share/doc/dravenik/README.md\n"
    "where the tool was installed (/usr/share/doc/dravenik/ from the .deb),\n"
    "README.txt beside dravenik.exe, or README.md at the top of the source tree.\n";
/// Progress texts; each is completed on the same line by its "ok".
inline constexpr std::string_view kPhase1Progress = "Including project files... ";
inline constexpr std::string_view kPhase1Done = "ok\n";
inline constexpr std::string_view kPhase2Progress = "Parsing source code... ";
inline constexpr std::string_view kPhase2Done = "ok\n\n";

/// Fatal messages. The argument check comes right after the credit's empty
/// line; every later one starts on a fresh line after an unfinished progress text.
inline constexpr std::string_view kFatalIllegalArguments =
    "Fatal Error: Illegal arguments amount.\n\n";
/// An empty argument would mean the file-system root, which nobody means.
inline constexpr std::string_view kFatalEmptyArgument =
    "Fatal Error: Empty project or output directory argument.\n\n";
inline constexpr std::string_view kFatalPrefix = "\nFatal Error: ";
inline constexpr std::string_view kFatalSuffix = ".\n\n";
inline constexpr std::string_view kNoProjectFiles = "No project files found";
inline constexpr std::string_view kTooManyProjectFiles = "Too many project files (at most 31)";
inline constexpr std::string_view kCannotCreate = "Cannot create ";
inline constexpr std::string_view kCannotReadProjectFile = "Cannot read project file ";
inline constexpr std::string_view kCannotWrite = "Cannot write ";
inline constexpr std::string_view kCannotReadProjectFolder = "Cannot read project folder ";
/// Said of a project folder that holds all four generated files and is not
/// the output folder: it is almost surely the output folder of the usage.
inline constexpr std::string_view kCannotUseProjectFolder = "Cannot use project folder ";
inline constexpr std::string_view kReasonFoldersMaySwapped =
    "it holds the four generated files, so the project and output folders may be swapped";
/// Said when memory runs out, wherever that happens: built in advance,
/// since nothing more may be had to build it then.
inline constexpr std::string_view kFatalOutOfMemory = "\nFatal Error: Out of memory.\n\n";
/// Between a path and the system's reason in a fatal message.
inline constexpr std::string_view kReasonSeparator = ": ";

/// Printed on a fresh line, around the output folder as typed, when another
/// run holds that folder: this run waits its turn, then starts its first
/// phase again.
inline constexpr std::string_view kWaitingPrefix = "\nWaiting for another run in ";
inline constexpr std::string_view kWaitingSuffix = " to finish.\n";

/// Number of arguments after the program name.
inline constexpr std::size_t kArgumentCount = 2;
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

// --- Project scan ---------------------------------------------------------

/// Slots of the project file table; consumers of the tables rely on this limit.
inline constexpr std::size_t MaxProjectFiles = 31;
/// A directory entry is a program when its name ends in this, ASCII case ignored.
inline constexpr std::string_view kProjectFileSuffix = ".asm";

// --- Generated files ------------------------------------------------------

inline constexpr std::string_view kIncludeFileName = "prginc.asm";
inline constexpr std::string_view kNameListFileName = "prglst.dat";
inline constexpr std::string_view kOffsetTableFileName = "prgsrc.asm";
inline constexpr std::string_view kSourceTextFileName = "prgscr.dat";
/// The four files every complete run writes.
inline constexpr std::array<std::string_view, 4> kGeneratedFileNames = {
    kIncludeFileName, kNameListFileName, kOffsetTableFileName, kSourceTextFileName};

/// Long table layout: every line starts with kLongTableStart.
inline constexpr std::string_view kLongTableStart = " dc.l ";
inline constexpr std::string_view kLongTableNewLine = "\n dc.l ";
inline constexpr std::string_view kLongTableSeparator = ",";
inline constexpr std::size_t EntriesPerLine = 8;

/// Include file pieces: "Prg<n> include 'proj\<name>'".
inline constexpr std::string_view kProgramLabel = "Prg";
inline constexpr std::string_view kIncludeDirective = " include '";
inline constexpr std::string_view kIncludePathPrefix = "proj\\";
inline constexpr std::string_view kIncludeClose = "'";
inline constexpr std::string_view kLineBreak = "\n";

/// Offset table entries: "ProjectScr" or "ProjectScr+<offset>".
inline constexpr std::string_view kSourceLabel = "ProjectScr";
inline constexpr std::string_view kOffsetPlus = "+";
/// The largest offset a "dc.l" entry can hold.
inline constexpr std::uint64_t kMaxOffset = 0xFFFF'FFFFu;

/// Stands between two names and after every copied source line.
inline constexpr char LineMark = '\x80';
/// Ends a data file's list or block; doubled when needed for an even length.
inline constexpr char EndMark = '\0';

// --- Text mode --------------------------------------------------------------

inline constexpr char kLineFeed = '\n';
inline constexpr char kCarriageReturn = '\r';
inline constexpr char kTab = '\t';
/// The bytes that end a line in a text file.
inline constexpr std::string_view kLineBreakBytes = "\r\n";
/// Ctrl-Z: a text-mode reader treats it as the end of the file.
inline constexpr char kEndOfText = '\x1a';

/// How a text-mode file stores a line break.
inline constexpr std::string_view kStoredLineBreak = "\r\n";

/// Names of the text-mode decoder's versions, one per instruction set.
inline constexpr std::string_view kDecoderPortable = "portable";
inline constexpr std::string_view kDecoderAvx2 = "avx2";
inline constexpr std::string_view kDecoderAvx512Vbmi2 = "avx512vbmi2";

/// Size of a read: large blocks keep system calls few, and a fixed size keeps
/// memory constant whatever the line length.
inline constexpr std::size_t kIoBlockSize = std::size_t{1} << 20;
/// Size of a writer's buffer, which gathers only small writes (table entries,
/// names, end marks): larger pieces go out from the caller's memory, so a
/// larger buffer would only cost memory pages and a second copy.
inline constexpr std::size_t kWriteBufferSize = std::size_t{4} << 10;

/// How much of a new output file is written before its write-back is started.
inline constexpr std::size_t kWriteBackStep = std::size_t{8} << 20;
/// The stack of the thread that starts write-backs, which only waits and
/// makes one call at a time: small, so that a tight memory limit leaves
/// room for it (a host whose least stack is larger keeps its default).
inline constexpr std::size_t kWriteBackStackSize = std::size_t{256} << 10;

/// What a run makes sure it can have before it starts anything: its largest
/// piece of memory, the read block.
inline constexpr std::size_t kStartMemory = kIoBlockSize;

// --- Platform -----------------------------------------------------------------

/// Reasons of our own in fatal messages, beside the system's words.
inline constexpr std::string_view kReasonNotRegularFile = "not a regular file";
inline constexpr std::string_view kReasonLocked = "in use by another program";
inline constexpr std::string_view kReasonDirectoryInUse =
    "the output directory is in use by another run";
inline constexpr std::string_view kReasonNameHoldsLineBreak = "the name holds a line break";
inline constexpr std::string_view kReasonNameOutsideCodePage =
    "the name cannot be written in the system code page";
inline constexpr std::string_view kReasonNameHoldsLineMark =
    "the name holds the byte 0x80, which separates the names in prglst.dat";
inline constexpr std::string_view kReasonReservedName =
    "the name is reserved for the tool's own files";
inline constexpr std::string_view kReasonOthersEntry =
    "another user's file, which this directory lets only its owner replace";

/// How a path's control bytes (0x00-0x1F, 0x7F) are shown in a message, so
/// that none of them moves the cursor or rewrites a terminal line: these
/// three by their usual escapes, every other one as kEscapeHexPrefix and two
/// lower-case hex digits.
inline constexpr std::string_view kEscapeLineFeed = "\\n";
inline constexpr std::string_view kEscapeCarriageReturn = "\\r";
inline constexpr std::string_view kEscapeTab = "\\t";
inline constexpr std::string_view kEscapeHexPrefix = "\\x";
inline constexpr std::string_view kHexDigits = "0123456789abcdef";
inline constexpr unsigned char kFirstPrintableByte = 0x20;
inline constexpr unsigned char kDeleteByte = 0x7f;

// The commit's names in the output folder, the same on every host so that a
// folder shared by two systems is repaired by either (see OutputFolder).
/// What follows an output name while its new file is being written: never
/// ".asm", so that a search of the folder for programs never takes it.
inline constexpr std::string_view kStagingSuffix = ".dravenik-new";
/// What follows an output name for the saved old file during a commit: a
/// second hard link to what stood at the name when the commit began.
inline constexpr std::string_view kSavedSuffix = ".dravenik-old";
/// What follows an output name, as an empty file, during a commit that puts
/// a file where none stood: a roll back then removes what the commit put there.
inline constexpr std::string_view kAbsentSuffix = ".dravenik-none";
/// Stands, empty, while a commit's names move: a run that finds it rolls
/// the commit back.
inline constexpr std::string_view kCommitJournalName = "dravenik.commit";
/// What the journal becomes once every name has moved: a run that finds it
/// only removes the saved old files and markers.
inline constexpr std::string_view kCommitDoneName = "dravenik.done";
/// What follows an entry of the tool's own that goes while another program
/// still holds it open (Windows without POSIX deletion keeps a name taken
/// until then), and a number that no entry in the folder has yet: no run
/// ever needs such a name, and the entry goes when it is let go. One that a
/// killed run left is the tool's own too: the next run removes it.
inline constexpr std::string_view kGoneInfix = ".dravenik-gone-";
/// How many such numbers are tried before the entry goes under its own name.
inline constexpr unsigned kMaxGoneNames = 1000;
/// Permission bits of a replaced file that its successor keeps.
inline constexpr unsigned kPosixPermissionBits = 0777;
/// Write permission for anyone: a file with none is read-only, as a Windows
/// host sharing the folder shows it.
inline constexpr unsigned kPosixWriteBits = 0222;

/// What stands for the backslash that starts each path literal on POSIX
/// hosts (the Windows build's numbers are in platform/windows/win32_constants.h).
inline constexpr char kPosixPathSeparator = '/';
/// What the system passes for a file that a descriptor holds (Linux /proc).
inline constexpr std::string_view kPosixOpenFilePrefix = "/proc/self/fd/";
/// Permissions of a created file on POSIX hosts, narrowed by the user's umask.
inline constexpr unsigned kPosixCreateMode = 0666;

} // namespace dravenik
