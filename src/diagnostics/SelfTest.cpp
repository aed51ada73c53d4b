#include "diagnostics/SelfTest.h"

#include <algorithm>
#include <iostream>

#include "diagnostics/SelfTestReport.h"
#include "diagnostics/SelfTestReporter.h"
#include "l10n/ErrorText.h"
#include "pipeline/InstallPipeline.h"
#include "platform/StopToken.h"
#include "platform/Trace.h"

namespace velmora::SelfTest {
namespace {

bool hasOption(const std::vector<std::string>& arguments, const std::string& option) {
  return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

std::optional<std::string> optionValue(const std::vector<std::string>& arguments, const std::string& option) {
  const auto it = std::find(arguments.begin(), arguments.end(), option);
  if (it == arguments.end() || std::next(it) == arguments.end()) return std::nullopt;
  return *std::next(it);
}

constexpr std::int32_t kCancelled = 2;

std::int32_t runPipeline(const std::vector<std::string>& arguments, stop_token stop,
                         const std::optional<std::filesystem::path>& packageFolder) {
  PipelineOptions options;
  if (const auto file = optionValue(arguments, "--package")) options.packageFile = *file;
  options.quitRunning = hasOption(arguments, "--quit-running");
  options.packageFolder = packageFolder;
  options.builtInCatalog = hasOption(arguments, "--baked");
  options.install = hasOption(arguments, "--install");
  options.workFolderPrefix = "VelmoraInstaller-selftest-";
  options.workFolderRequired = false;
  stop_source firstRouteCancel;
  options.firstRouteStop = firstRouteCancel.get_token();
  Reporter reporter(cancelAfterSeconds(arguments), firstRouteCancel);
  const PipelineOutcome outcome =
      InstallPipeline::run(options, [&reporter](const PipelineEvent& event) { reporter.onEvent(event); }, stop);
  return reporter.finish(outcome);
}

}  // namespace

std::int32_t run(const std::vector<std::string>& arguments, stop_token stop,
                 const std::optional<std::filesystem::path>& packageFolder) {
  try {
    const std::int32_t status = runPipeline(arguments, stop, packageFolder);
    // Whatever a stopped step ran into on its way down, the run was cancelled; but an
    // application that was placed before the stop could take effect is installed.
    return stop.stop_requested() && status != 0 ? kCancelled : status;
  } catch (...) {
    // Threads or memory can run out anywhere; the report still ends with a line and a status.
    std::cout.flush();
    Trace::log("selftest      : FAILED " + describeError(std::current_exception()).description);
    return stop.stop_requested() ? kCancelled : 1;
  }
}

}  // namespace velmora::SelfTest
