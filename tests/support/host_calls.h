#pragma once

#include "platform/posix/system_calls.h"

namespace dravenik::test {

/// Which of the system's own calls the tool under test takes (see
/// platform/posix/system_calls.h), so that a test fails, holds or pauses
/// the call that this build makes, and judges what that call promises.

/// The call that moves a name without replacing (the journal becoming
/// done): renameat2, or else the hard link of the move by a second name.
inline constexpr const char* kNoReplaceMoveCall = DRAVENIK_MOVE_BY_RENAMEAT2   ? "renameat2"
                                                  : DRAVENIK_MOVE_BY_RENAMEATX ? "renameatx_np"
                                                                               : "linkat";
/// Another user's file can be stepped aside where hard links to it are
/// refused (protected hard links): only a rename that never replaces does
/// it; a move by a second name is refused too, and the run stops.
inline constexpr bool kStepsAsideAnyonesFile =
    DRAVENIK_MOVE_BY_RENAMEAT2 || DRAVENIK_MOVE_BY_RENAMEATX;
/// The call that writes a new file out before its name moves.
inline constexpr const char* kWriteOutCall = DRAVENIK_WRITE_BACK_STARTED  ? "sync_file_range"
                                             : DRAVENIK_WRITE_OUT_BARRIER ? "fcntl"
                                                                          : "fsync";
/// Access control lists go with a replaced file (else owner, group and
/// permission bits alone do).
inline constexpr bool kCarriesAccessLists = DRAVENIK_ACL_LINUX || DRAVENIK_ACL_EXTENDED;
/// The other extended attributes go with it too.
inline constexpr bool kCarriesAttributes = DRAVENIK_ACL_LINUX;
/// A program is looked at through a descriptor that only names it, so
/// nothing is opened until it is known to be a regular file.
inline constexpr bool kLooksWithoutOpening = DRAVENIK_NAME_ONLY_DESCRIPTORS;
/// Why a test of lists or attributes does not run in a build that carries none.
inline constexpr const char* kNoListsHere =
    "this build carries no access lists or attributes: it takes only the portable calls";

} // namespace dravenik::test
