/*
 * Checks that escapeControlBytes turns the control bytes of a path (below 0x20, and 0x7f) into
 * backslash escapes, \n, \r, \t or \xHH, and passes backslashes, spaces and bytes from 0x80 on
 * through unchanged.
 */
#include "driver/console.h"

#include <gtest/gtest.h>

#include <string>

namespace dravenik {
namespace {

using namespace std::string_literals;

TEST(ConsoleTest, EscapesEveryControlByteOfAPathAndNothingElse) {
  struct Case {
    std::string path;
    std::string shown;
  };
  // The NUL case uses a std::string literal, since a plain one would end the path at its zero
  // byte.
  const Case cases[] = {
      {"proj/a.asm", "proj/a.asm"},
      {"x\n.asm", "x\\n.asm"},
      {"x\r.asm", "x\\r.asm"},
      {"x\t.asm", "x\\t.asm"},
      {"\x1b[2J.asm", "\\x1b[2J.asm"},
      {"a\0b"s, "a\\x00b"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      // Backslashes, spaces and bytes from 0x80 on are the name's own.
      {"C:\\proj\\\x80\xc3\xa9 x.asm", "C:\\proj\\\x80\xc3\xa9 x.asm"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeControlBytes(c.path), c.shown);
  }
}

} // namespace
} // namespace dravenik
