#include "ModelTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velmora::testing {
namespace fs = std::filesystem;

namespace {

// A tool that takes its time before doing the real work.
fs::path slowTool(const fs::path& dir, const std::string& name, const std::string& realTool) {
  // The stream is a temporary, closed at the end of its statement; a script still open for writing
  // could not be executed. exec then replaces the shell, so after the sleep the real tool runs
  // under the same process id with the same arguments.
  const fs::path script = dir / name;
  std::ofstream(script) << "#!/bin/sh\n/bin/sleep 30\nexec " << realTool << " \"$@\"\n";
  fs::permissions(script, fs::perms::owner_all, fs::perm_options::add);
  return script;
}

// Compares device numbers; a path that cannot be examined counts as lying on another volume.
bool onOneVolume(const fs::path& a, const fs::path& b) {
  struct stat first {}, second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev;
}

}  // namespace

SlowStep::SlowStep(ModelWorld& world, InstallPhase::Kind phase) {
  using namespace std::chrono_literals;
  using Kind = InstallPhase::Kind;
  ToolTable tools = systemToolTable();
  switch (phase) {
    case Kind::resolving:
      releaseService().route("/device/v1/releases/latest", {.hang = true});
      break;
    case Kind::probing:
      for (const auto& path : {world.primaryPath, world.mirrorPath}) {
        releaseService().route(path, {.body = world.packageBytes, .delay = 30s});
      }
      break;
    case Kind::downloading:
      for (const auto& path : {world.primaryPath, world.mirrorPath}) {
        releaseService().route(path, {.body = world.packageBytes, .pieceSize = 16, .pieceGap = 200ms});
      }
      break;
    case Kind::extracting:
      // Both ways of unpacking: a tar fed while downloading would otherwise still be writing
      // into the work folder when the cancel removes it.
      tools.tar.path = slowTool(world.root.path(), "slow-tar", tools.tar.path).string();
      tools.tarStream.path = slowTool(world.root.path(), "slow-tar-stream", tools.tarStream.path).string();
      break;
    case Kind::copying:
      tools.copy.path = slowTool(world.root.path(), "slow-copy", tools.copy.path).string();
      // Unpacked on the target's volume, the bundle is moved in at once rather than copied.
      if (onOneVolume("/dev/shm", world.target)) {
        unavailable_ = "/dev/shm is on the target's volume: nothing is copied";
        break;
      }
      {
        const ScopedEnvironment shm("TMPDIR", "/dev/shm");
        otherVolume_.emplace();
      }
      workOnOtherVolume_.emplace("TMPDIR", otherVolume_->path().string());
      break;
    default:
      unavailable_ = std::string("no way to slow down ") + caseName(phase);
  }
  tools_.emplace(tools);
}

// A hanging answer is released, so that nothing waits on it after the test.
SlowStep::~SlowStep() { releaseService().route("/device/v1/releases/latest", {}); }

// The condition is tested before the clock, so one that already holds returns true without
// handling an event. The short sleep keeps the loop from spinning when no events are pending.
bool runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
  return true;
}

// Returns at once for a model that was never started, so start() comes first.
bool waitForRunToEnd(const InstallerModel& model, std::chrono::milliseconds limit) {
  return runEventsUntil([&] { return !model.isRunning(); }, limit);
}

// The connection captures the recorder itself, which therefore has to outlive the model's last
// signal. Repeats of a kind are folded: probing, downloading, downloading gives two phases and
// three notifications.
PhaseRecorder::PhaseRecorder(InstallerModel& model) {
  QObject::connect(&model, &InstallerModel::changed, [this, &model] {
    ++notifications_;
    const std::string name = caseName(model.phase().kind());
    if (phases_.empty() || phases_.back() != name) phases_.push_back(name);
  });
}

}  // namespace velmora::testing
