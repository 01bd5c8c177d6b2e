// Prints the name of the decoder version that this processor gets, the one
// every run of the tool uses: the tests run it on each processor model that
// they run the tool on, to show which version each model selects.

#include "platform/text_decode.h"

#include <cstdio>

int main() {
  const dravenik::platform::DecodeFunction fastest = dravenik::platform::fastestDecoder();
  for (const dravenik::platform::DecoderVersion& version : dravenik::platform::decoderVersions()) {
    if (version.decode == fastest) {
      std::printf("%.*s\n", static_cast<int>(version.name.size()), version.name.data());
      return 0;
    }
  }
  std::puts("fastestDecoder() is none of decoderVersions()");
  return 1;
}
