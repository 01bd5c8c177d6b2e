#include "constants.h"
#include "driver/console.h"
#include "driver/run.h"
#include "platform/output_folder.h"
#include "platform/stop_requests.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

/// Says that memory ran out. The message is a constant, since nothing more
/// may be had to build one.
void reportOutOfMemory() {
  const std::string_view message = dravenik::kFatalOutOfMemory;
  static_cast<void>(std::fwrite(message.data(), 1, message.size(), stdout));
  static_cast<void>(std::fflush(stdout));
}

/// True when the run's largest piece of memory can be had now. The C++
/// runtime sets its reserve for reporting failures aside before main() and,
/// where memory was too short then, silently goes without: a shortage met
/// later would then end the process without a word. Where this much can be
/// had here, that reserve was had too.
bool memoryToStart() {
  // volatile: the allocation is the point, though nothing is kept in it.
  void* volatile probe = std::malloc(dravenik::kStartMemory);
  const bool had = probe != nullptr;
  std::free(probe);
  return had;
}

} // namespace

int main(int argc, char** argv) {
  dravenik::platform::prepareProcess();
  if (!memoryToStart()) {
    reportOutOfMemory(); // nothing started, nothing touched
    return dravenik::kExitFailure;
  }
  int status = dravenik::kExitFailure;
  try {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    dravenik::Console console(stdout);
    status = dravenik::run(arguments, console);
  } catch (const std::bad_alloc&) {
    // Everything the run made is gone by now (its owners were unwound).
    reportOutOfMemory();
  }
  // A stop request that came during the run ends it now, after every file of
  // the run is either in place or gone.
  dravenik::platform::actOnStopRequest();
  return status;
}
