#pragma once

// Which of its own calls this system gives the POSIX host, each chosen when
// the host is compiled, from what the system's headers declare: never by
// asking for the system's name at run time. Each has an alternative made of
// the calls that every POSIX system has; a build with DRAVENIK_PORTABLE
// takes every alternative, so that the code a system without these calls
// runs is run by the tests here too, not only compiled.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#if __has_include(<linux/xattr.h>)
#include <linux/xattr.h>
#endif
#if __has_include(<sys/acl.h>)
#include <sys/acl.h>
#endif

// A move that never replaces: renameat2 with RENAME_NOREPLACE (Linux),
// renameatx_np with RENAME_EXCL (macOS), or else a hard link at the new
// name, which no system gives over a taken one, then the old name goes.
#if !defined(DRAVENIK_PORTABLE) && defined(RENAME_NOREPLACE)
#define DRAVENIK_MOVE_BY_RENAMEAT2 1
#else
#define DRAVENIK_MOVE_BY_RENAMEAT2 0
#endif
#if !defined(DRAVENIK_PORTABLE) && !DRAVENIK_MOVE_BY_RENAMEAT2 && defined(RENAME_EXCL)
#define DRAVENIK_MOVE_BY_RENAMEATX 1
#else
#define DRAVENIK_MOVE_BY_RENAMEATX 0
#endif

// A descriptor that only names a file (O_PATH, Linux), read through the
// system's own path for it (/proc/self/fd): a file is looked at and its
// attributes read without opening it, so that no FIFO's writer or device
// notices. Without it, a file is looked at by its name and opened only
// once it was seen to be a regular file.
#if !defined(DRAVENIK_PORTABLE) && defined(O_PATH)
#define DRAVENIK_NAME_ONLY_DESCRIPTORS 1
#else
#define DRAVENIK_NAME_ONLY_DESCRIPTORS 0
#endif

// The write-out of a new file before its name moves: started without
// waiting (sync_file_range, Linux), or else waited for: a flush with a
// barrier that orders it before the rename (F_BARRIERFSYNC, macOS), or
// fsync, which every POSIX system has.
#if !defined(DRAVENIK_PORTABLE) && defined(SYNC_FILE_RANGE_WRITE)
#define DRAVENIK_WRITE_BACK_STARTED 1
#else
#define DRAVENIK_WRITE_BACK_STARTED 0
#endif
#if !defined(DRAVENIK_PORTABLE) && defined(F_BARRIERFSYNC)
#define DRAVENIK_WRITE_OUT_BARRIER 1
#else
#define DRAVENIK_WRITE_OUT_BARRIER 0
#endif

// The access control list, carried onto a new file: the Linux list kept
// among a file's extended attributes (with the other attributes), the
// extended list of macOS through its own calls, or none: owner, group and
// permission bits only.
#if !defined(DRAVENIK_PORTABLE) && defined(XATTR_NAME_POSIX_ACL_ACCESS)
#define DRAVENIK_ACL_LINUX 1
#else
#define DRAVENIK_ACL_LINUX 0
#endif
#if !defined(DRAVENIK_PORTABLE) && defined(__DARWIN_ACL_EXTENDED_ALLOW)
#define DRAVENIK_ACL_EXTENDED 1
#else
#define DRAVENIK_ACL_EXTENDED 0
#endif

namespace dravenik::platform::posix {

/// A file's change time: st_ctim where the system names it so, else the
/// st_ctimespec of the BSD-derived systems.
template <typename Stat> const struct timespec& changeTime(const Stat& info) {
  if constexpr (requires { info.st_ctim; }) {
    return info.st_ctim;
  } else {
    return info.st_ctimespec;
  }
}

} // namespace dravenik::platform::posix
