#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace dravenik {

/// Standard output for every message of a run. Each text is flushed at once,
/// so that a user watching a long run sees which phase is running. Nothing
/// is printed once a stop is requested.
class Console {
public:
  explicit Console(std::FILE* stream) : stream_(stream) {}
  void print(std::string_view text);

private:
  std::FILE* stream_;
};

/// text with every control byte (0x00-0x1F, 0x7F) written as an escape (\n,
/// \r, \t, else \xNN), so that a path in a message can neither break its
/// line nor move a terminal's cursor; every other byte stays as it is.
std::string escapeControlBytes(std::string_view text);

} // namespace dravenik
