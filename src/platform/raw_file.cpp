/*
 * Joins a folder and a name with the host's separator, and closes a RawFile when it is destroyed.
 */
#include "platform/raw_file.h"

#include "constants.h"
#ifdef _WIN32
#include "platform/windows/win32_constants.h"
#endif

#include <cerrno>
#include <cstring>

namespace dravenik::platform {

std::string joinPath(const std::string& directory, std::string_view name) {
  std::string path = directory;
#ifdef _WIN32
  path += kWindowsPathSeparator;
#else
  path += kPosixPathSeparator;
#endif
  path += name;
  return path;
}

// What close() returns is not seen here.
RawFile::~RawFile() {
  close();
}

} // namespace dravenik::platform
