#include "platform/errors.h"

#include "constants.h"

#include <cerrno>
#include <cstring>

namespace dravenik::platform {

std::string errorText(int code) {
  switch (code) {
  case kErrorNotRegularFile:
    return std::string(kReasonNotRegularFile);
  case kErrorLocked:
    return std::string(kReasonLocked);
  case kErrorDirectoryInUse:
    return std::string(kReasonDirectoryInUse);
  case kErrorStopped:
    // Never printed (the stop ends the process), but an interruption all the same.
    return std::strerror(EINTR);
  case kErrorNameHoldsLineBreak:
    return std::string(kReasonNameHoldsLineBreak);
  case kErrorNameOutsideCodePage:
    return std::string(kReasonNameOutsideCodePage);
  case kErrorNameHoldsLineMark:
    return std::string(kReasonNameHoldsLineMark);
  case kErrorReservedName:
    return std::string(kReasonReservedName);
  case kErrorOthersEntry:
    return std::string(kReasonOthersEntry);
  case kErrorNoSecondName:
    // Never printed (the commit moves the file aside), but this is what it means.
    return std::strerror(EMLINK);
  default:
    // Both hosts report the system's failures as errno values.
    return std::strerror(code);
  }
}

} // namespace dravenik::platform
