#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/InstallerModel.h"
#include "pipeline/InstallWorld.h"
#include "platform/ToolTable.h"
#include "support/LocalHttpServer.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace velmora::testing {

using ModelWorld = InstallWorld;

// Makes one working step of the world's runs slow enough to act while it runs: the release
// answer hangs (resolving), the routes answer late (probing) or trickle (downloading), tar or
// the copy tool sleep first (extracting, copying). Undone when destroyed. For copying the work
// folder goes to another volume than the target, so that the bundle is copied, not moved.
class SlowStep {
 public:
  SlowStep(ModelWorld& world, InstallPhase::Kind phase);
  ~SlowStep();
  SlowStep(const SlowStep&) = delete;
  SlowStep& operator=(const SlowStep&) = delete;

  // Why the step cannot be made slow here (for GTEST_SKIP), or empty.
  const std::string& unavailable() const { return unavailable_; }
  // The work folder's volume, when it was moved to another one.
  const std::optional<TempDir>& otherVolume() const { return otherVolume_; }

 private:
  std::optional<ScopedToolTable> tools_;
  std::optional<TempDir> otherVolume_;
  std::optional<ScopedEnvironment> workOnOtherVolume_;
  std::string unavailable_;
};

// Runs the event loop until `done` holds or the limit passes; true when it held.
bool runEventsUntil(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(60));

// Runs the event loop until the model has no run in flight.
bool waitForRunToEnd(const InstallerModel& model,
                     std::chrono::milliseconds limit = std::chrono::seconds(60));

// The phases the model passed through, one entry per change of phase kind.
class PhaseRecorder {
 public:
  explicit PhaseRecorder(InstallerModel& model);
  std::vector<std::string> phases() const { return phases_; }
  int notifications() const { return notifications_; }

 private:
  std::vector<std::string> phases_;
  int notifications_ = 0;
};

}  // namespace velmora::testing
