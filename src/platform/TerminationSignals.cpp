#include "platform/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/ToolGuardian.h"

namespace velmora::TerminationSignals {
namespace {

int wakeWrite = -1;

// Async-signal-safe: one byte into a pipe, read by the watcher thread.
void onSignalArrived(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] const auto written = ::write(wakeWrite, &number, 1);
  errno = saved;
}

}  // namespace

void watch(std::function<void(int signal)> onSignal) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  wakeWrite = fds[1];
  const int wakeRead = fds[0];

  auto waitForSignals = [wakeRead, onSignal = std::move(onSignal)] {
    int seen = 0;
    for (;;) {
      unsigned char number = 0;
      const ssize_t n = ::read(wakeRead, &number, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      if (++seen > 1) {
        // Out at once, and no tool stays behind writing into the work folder.
        ToolGuardian::killAll();
        std::_Exit(128 + number);
      }
      if (onSignal) onSignal(number);
    }
  };
  try {
    std::thread(std::move(waitForSignals)).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the signals keep their default effect.
    ::close(fds[0]);
    ::close(fds[1]);
    wakeWrite = -1;
    return;
  }

  struct sigaction action {};
  action.sa_handler = onSignalArrived;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // A closed terminal ends the installer as a polite kill would, cleaned up.
  ::sigaction(SIGHUP, &action, nullptr);
}

const char* signalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal";
  }
}

}  // namespace velmora::TerminationSignals
