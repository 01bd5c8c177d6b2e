#include "driver/console.h"

#include "constants.h"
#include "platform/output_folder.h"
#include "platform/stop_requests.h"

namespace dravenik {

void Console::print(std::string_view text) {
  // Once a stop is requested nothing more is said: a console that is not
  // read would otherwise hold the run in its next write.
  if (platform::stopRequested()) {
    return;
  }
  // A console that cannot be written to leaves nobody to tell; the exit status still tells.
  static_cast<void>(std::fwrite(text.data(), 1, text.size(), stream_));
  static_cast<void>(std::fflush(stream_));
}

std::string escapeControlBytes(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= kFirstPrintableByte && byte != kDeleteByte) {
      escaped += c;
    } else if (c == kLineFeed) {
      escaped += kEscapeLineFeed;
    } else if (c == kCarriageReturn) {
      escaped += kEscapeCarriageReturn;
    } else if (c == kTab) {
      escaped += kEscapeTab;
    } else {
      escaped += kEscapeHexPrefix;
      escaped += kHexDigits[byte / kHexDigits.size()];
      escaped += kHexDigits[byte % kHexDigits.size()];
    }
  }
  return escaped;
}

} // namespace dravenik
