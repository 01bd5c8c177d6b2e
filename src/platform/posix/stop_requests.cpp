#include "platform/stop_requests.h"

#include "platform/posix/held_stops.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace dravenik::platform {

namespace {

constexpr std::array<int, 3> kStopSignals = {SIGINT, SIGTERM, SIGHUP};
constexpr const char* kNullDevice = "/dev/null";

/// The stop request that came, or 0: the one flag a signal handler must set.
volatile std::sig_atomic_t gStopSignal = 0;

extern "C" void noteStopRequest(int signal) {
  gStopSignal = signal;
}

} // namespace

namespace posix {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kStopSignals) {
    sigaddset(&set, signal);
  }
  return set;
}

HeldStops::HeldStops() {
  const sigset_t held = stopSignals();
  ::pthread_sigmask(SIG_BLOCK, &held, &before_);
}

HeldStops::~HeldStops() {
  ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

} // namespace posix

void prepareProcess() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      // open() takes the lowest free descriptor, which is this one. Should
      // it fail, there is nobody to tell: the exit status still tells.
      static_cast<void>(::open(kNullDevice, O_RDWR));
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // No SA_RESTART: a wait on a full pipe or a slow file returns at once, so
  // that the run can stop there.
  struct sigaction noting {};
  noting.sa_handler = noteStopRequest;
  noting.sa_mask = posix::stopSignals();
  noting.sa_flags = 0;
  for (const int signal : kStopSignals) {
    struct sigaction before {};
    // A request that whoever started us set to be ignored (nohup) stays ignored.
    if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
      ::sigaction(signal, &noting, nullptr);
    }
  }
}

bool stopRequested() {
  return gStopSignal != 0;
}

void actOnStopRequest() {
  const int signal = gStopSignal;
  if (signal == 0) {
    return;
  }
  // Each stop request ends the process by default; raising it again that
  // way gives the status a shell expects of it.
  std::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
}

} // namespace dravenik::platform
