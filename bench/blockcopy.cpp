// The bench's baselines: plain user-space copies of files into one file,
// read and write in 1 MiB blocks, nothing else.
//   blockcopy OUT IN...             rewrites OUT in place (truncates it first)
//   blockcopy --replace DIR IN...   writes the four files a run of the tool
//                                   leaves in DIR as new files and renames
//                                   each over the old one: the copy into
//                                   prgscr.dat, the input names, one a line,
//                                   into the other three

#include <array>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;
/// The tool's outputs, the large one first, as the tool moves it first.
constexpr std::array<const char*, 4> kOutputs = {"prgscr.dat", "prgsrc.asm", "prglst.dat",
                                                 "prginc.asm"};
constexpr const char* kNewSuffix = ".new";

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t done = ::write(fd, data, size);
    if (done <= 0) {
      return false;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

/// Creates out (truncating what was there) and copies every input into it.
bool copyInto(const char* out, char** inputs, int count) {
  const int fd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(out);
    return false;
  }
  std::vector<char> buffer(kBlock);
  for (int i = 0; i < count; ++i) {
    const int in = ::open(inputs[i], O_RDONLY | O_CLOEXEC);
    if (in < 0) {
      std::perror(inputs[i]);
      ::close(fd);
      return false;
    }
    ssize_t got = 0;
    while ((got = ::read(in, buffer.data(), buffer.size())) > 0) {
      if (!writeAll(fd, buffer.data(), static_cast<std::size_t>(got))) {
        std::perror(out);
        ::close(in);
        ::close(fd);
        return false;
      }
    }
    ::close(in);
    if (got < 0) {
      std::perror(inputs[i]);
      ::close(fd);
      return false;
    }
  }
  if (::close(fd) != 0) {
    std::perror(out);
    return false;
  }
  return true;
}

/// Creates out (truncating what was there) holding the input names, one a line.
bool listInto(const char* out, char** inputs, int count) {
  std::string names;
  for (int i = 0; i < count; ++i) {
    names += inputs[i];
    names += '\n';
  }
  const int fd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || !writeAll(fd, names.data(), names.size()) || ::close(fd) != 0) {
    std::perror(out);
    return false;
  }
  return true;
}

/// Writes the four files as new ones beside the old, then renames each over its old one.
bool replaceIn(const std::string& folder, char** inputs, int count) {
  for (const char* name : kOutputs) {
    const std::string staged = folder + "/" + name + kNewSuffix;
    const bool large = std::strcmp(name, kOutputs[0]) == 0;
    if (!(large ? copyInto(staged.c_str(), inputs, count)
                : listInto(staged.c_str(), inputs, count))) {
      return false;
    }
  }
  for (const char* name : kOutputs) {
    const std::string target = folder + "/" + name;
    if (::rename((target + kNewSuffix).c_str(), target.c_str()) != 0) {
      std::perror(target.c_str());
      return false;
    }
  }
  return true;
}

} // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--replace") == 0) {
    return replaceIn(argv[2], argv + 3, argc - 3) ? 0 : 1;
  }
  if (argc < 3 || argv[1][0] == '-') {
    std::fputs("usage: blockcopy OUT IN...\n       blockcopy --replace DIR IN...\n", stderr);
    return 2;
  }
  return copyInto(argv[1], argv + 2, argc - 2) ? 0 : 1;
}
