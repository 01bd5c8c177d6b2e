#include "constants.h"
#include "driver/console.h"
#include "driver/run.h"
#include "platform/output_folder.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  dravenik::platform::prepareProcess();
  int status = dravenik::kExitFailure;
  try {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    dravenik::Console console(stdout);
    status = dravenik::run(arguments, console);
  } catch (const std::bad_alloc&) {
    // Everything the run made is gone by now (its owners were unwound); the
    // message is a constant, since nothing more may be had to build one.
    const std::string_view message = dravenik::kFatalOutOfMemory;
    static_cast<void>(std::fwrite(message.data(), 1, message.size(), stdout));
    static_cast<void>(std::fflush(stdout));
  }
  // A stop request that came during the run ends it now, after every file of
  // the run is either in place or gone.
  dravenik::platform::actOnStopRequest();
  return status;
}
