#pragma once

#include "platform/errors.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace dravenik::platform {

namespace posix {
class WriteBack;
} // namespace posix

/// Joins a directory argument exactly as typed and a name with the host's
/// separator ("proj" + "a.asm" is "proj/a.asm"; "" + "a.asm" is the root's).
std::string joinPath(const std::string& directory, std::string_view name);

class OutputFolder;

/// An open operating-system file in binary mode; closed when destroyed.
/// Every operation returns 0 or an error code for errorText.
class RawFile {
public:
  RawFile() = default;
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;
  ~RawFile();

  /// Opens an existing regular file for reading, locked shared, without
  /// waiting. Whatever is not a regular file (a folder, a pipe, a device, a
  /// socket) is refused before it is opened, so that no peer or device ever
  /// notices, and again once it is open, in case it was swapped meanwhile.
  int openForReading(const std::string& path);
  /// Reads up to size bytes into data; got is 0 at the end of the file.
  int read(char* data, std::size_t size, std::size_t& got);
  /// Writes all size bytes of data.
  int write(const char* data, std::size_t size);
  /// Writes all of first, then all of second, in one system call where the
  /// system has one for it: a buffered head and a large piece go out together
  /// without being copied into one place.
  int writeTwo(std::string_view first, std::string_view second);
  /// Closes the file; closing a closed file does nothing.
  int close();
  bool isOpen() const { return handle_ >= 0; }

private:
  /// Files are made only in an output folder, which hands them over open.
  friend class OutputFolder;

  std::intptr_t handle_ = -1;
  /// Counts bytes written and, for a new output file, has their write-back
  /// started every kWriteBackStep bytes beside the run where the host can,
  /// so that the disk works while the run goes on and putting the file in
  /// place later waits for little.
  void wrote(std::size_t size);

  /// Set for a new output file (see wrote()); close() has the write-back of
  /// all of it started before it returns.
  bool startWriteBack_ = false;
  std::uint64_t written_ = 0;
  /// What starts a large new output file's write-back (POSIX only, made at
  /// its first step). Its deleter is bound where the type is complete, so
  /// that the destructor shared by both hosts needs no definition of it.
  std::unique_ptr<posix::WriteBack, void (*)(posix::WriteBack*)> writeBack_{nullptr, nullptr};
};

} // namespace dravenik::platform
