#pragma once

#include <csignal>

namespace dravenik::platform::posix {

/// The requests that stop a run.
sigset_t stopSignals();

/// Holds stop requests back for its lifetime: the repair and the commit are
/// never cut off half way by a stop that can wait for them.
class HeldStops {
public:
  HeldStops();
  ~HeldStops();
  HeldStops(const HeldStops&) = delete;
  HeldStops& operator=(const HeldStops&) = delete;

private:
  sigset_t before_{};
};

} // namespace dravenik::platform::posix
