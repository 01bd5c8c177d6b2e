#pragma once

#include <string>

namespace dravenik::platform::posix {

/// Gives the new file open at fd what its owner gave the regular file at
/// name in folder, the way an in-place editor does: owner and group where
/// the process may set them (always as root), permission bits, the access
/// control list and the other extended attributes where the process may
/// set them. It never opens the new file wider than the old one: a group
/// that cannot be kept loses the group's bits, and an access control list
/// that cannot be carried leaves only the owning group's effective bits.
/// Nothing at name, or something other than a regular file, leaves the
/// new file as made. Returns 0 or the error that stopped it.
int takeOver(int folder, const std::string& name, int fd);

} // namespace dravenik::platform::posix
