#pragma once

#include "driver/console.h"

#include <string>
#include <vector>

namespace dravenik {

/// One whole run: the title and credit, the argument check, phase 1 (include
/// file and name list) and phase 2 (offset table and source text file); or,
/// for kHelpOption, kShortHelpOption or kVersionOption as the only argument,
/// that text alone (one of them followed by more is a wrong argument count).
/// arguments are those after the program name, exactly as typed; a first
/// kEndOfOptions is skipped, and every other argument is a folder. Returns
/// the exit status: kExitSuccess after a complete run or a text asked for,
/// kExitFailure after a fatal message.
int run(const std::vector<std::string>& arguments, Console& console);

} // namespace dravenik
