#include "launch/VelmoraInstallerMain.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <semaphore>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "diagnostics/SelfTest.h"
#include "diagnostics/Snapshot.h"
#include "launch/LaunchMode.h"
#include "platform/TerminationSignals.h"
#include "platform/Trace.h"

namespace velmora::VelmoraInstallerMain {
namespace {

// Status for a mode that this build does not contain (EX_SOFTWARE).
constexpr int kModeNotBuilt = 70;

[[noreturn]] void endProcess(std::int32_t status) {
  std::fflush(nullptr);
  // Worker threads (a self-test cancel timer, say) may still run: skip static destructors.
  std::_Exit(status);
}

std::int32_t modeNotBuilt(const char* name) {
  std::fprintf(stderr, "%s: this mode is not part of this build yet\n", name);
  return kModeNotBuilt;
}

// The self-test runs on a worker thread and must never need the main thread, which only
// waits here for its status. Ctrl-C or SIGTERM cancels it, so that it still cleans up.
std::int32_t runSelfTestSynchronously(const std::vector<std::string>& arguments) {
  struct Handoff {
    std::binary_semaphore finished{0};
    std::int32_t status = 1;
    std::stop_source cancel;
  };
  // Shared, so the worker may still be leaving release() when the wait has returned.
  auto handoff = std::make_shared<Handoff>();
  TerminationSignals::watch([handoff](int signal) {
    Trace::log(std::string("cancel        : received ") + TerminationSignals::signalName(signal));
    handoff->cancel.request_stop();
  });
  const auto work = [handoff, arguments] {
    handoff->status = SelfTest::run(arguments, handoff->cancel.get_token());
    handoff->finished.release();
  };
  try {
    std::thread(work).detach();
  } catch (const std::system_error&) {
    work();  // no thread to be had: the self-test needs no main thread, so run it here
  }
  handoff->finished.acquire();
  return handoff->status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  const LaunchMode mode = selectLaunchMode(arguments);
  switch (mode.kind) {
    case LaunchModeKind::selfTest:
      endProcess(runSelfTestSynchronously(arguments));
    case LaunchModeKind::snapshot:
      endProcess(modeNotBuilt("--snapshot"));
    case LaunchModeKind::stringTableAudit:
      endProcess(Snapshot::auditLanguage(mode.lang));
    case LaunchModeKind::detectionAudit:
      endProcess(Snapshot::auditDetection());
    case LaunchModeKind::windowed:
      return modeNotBuilt("windowed installer");
  }
  return 0;
}

}  // namespace velmora::VelmoraInstallerMain
