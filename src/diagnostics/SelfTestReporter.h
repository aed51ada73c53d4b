#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/ResolvedPackage.h"
#include "diagnostics/SelfTestReport.h"
#include "pipeline/InstallPipeline.h"
#include "platform/StopToken.h"

namespace velmora::SelfTest {

// Turns the install pipeline's events into the self-test's report lines, as they happen, and
// its outcome into the last lines and the process status.
class Reporter {
 public:
  // `cancelAfter`: the "--cancel-after" delay; armed when the download starts, it stops
  // `firstRouteCancel`.
  Reporter(std::optional<double> cancelAfter, stop_source firstRouteCancel);

  // Called on whichever thread the pipeline reports from.
  void onEvent(const PipelineEvent& event);

  // The report's end: 0 installed (or probed), 1 failed, 2 cancelled.
  std::int32_t finish(const PipelineOutcome& outcome);

 private:
  using Clock = std::chrono::steady_clock;

  void reportMismatch(const DownloadError& error) const;

  std::optional<double> cancelAfter_;
  stop_source firstRouteCancel_;
  std::shared_ptr<Ticker> ticker_ = std::make_shared<Ticker>();
  std::optional<ResolvedPackage> package_;
  std::optional<std::filesystem::path> packageFile_;  // the package comes from this file
  std::vector<std::string> failures_;  // "source: description", one per failed route
  Clock::time_point downloadStart_;
  Clock::time_point installStart_;
};

}  // namespace velmora::SelfTest
