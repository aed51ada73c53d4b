#include "diagnostics/SelfTest.h"

#include <algorithm>
#include <iostream>

#include "catalog/Catalog.h"
#include "diagnostics/SelfTestInstall.h"
#include "host/ArchitectureDetector.h"
#include "l10n/ErrorText.h"
#include "platform/Trace.h"
#include "probe/MirrorProbe.h"

namespace velmora::SelfTest {
namespace {

bool hasOption(const std::vector<std::string>& arguments, const std::string& option) {
  return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

void reportDetection(const ArchDetection& detection) {
  Trace::log("arch          : " + rawValue(detection.arch) + " (" + family(detection.arch) + ")");
  Trace::log("  evidence    : " + detection.evidence);
  Trace::log("  uname -m    : " + detection.machine);
  Trace::log(std::string("  translated  : ") + (detection.translated ? "true" : "false"));
}

void reportPackage(const ResolvedPackage& package) {
  Trace::log("catalog       : version=" + package.version + " arch=" + rawValue(package.arch));
  Trace::log("  from        : " + package.resolvedFrom);
  Trace::log("  expectedSize: " + (package.expectedSize ? std::to_string(*package.expectedSize) : "nil"));
  Trace::log("  sha256      : " + package.sha256.value_or("nil"));
  // The route lines take the ordinary buffered output, without a time stamp.
  for (const auto& mirror : package.mirrors) {
    std::cout << "  mirror      : [" << mirror.source << "] " << mirror.url.text << '\n';
  }
}

void reportProbe(const MirrorProbe::Result& probe) {
  Trace::log("probe         : " + probe.note);
  Trace::log("  winner      : " + (probe.winner ? probe.winner->source : std::string("nil")));
}

constexpr std::int32_t kCancelled = 2;

std::int32_t runStages(const std::vector<std::string>& arguments, std::stop_token stop) {
  const bool install = hasOption(arguments, "--install");
  const ArchDetection detection = ArchitectureDetector::detect();
  reportDetection(detection);

  const ResolvedPackage package = hasOption(arguments, "--baked")
                                      ? Catalog::bakedPackage(detection.arch)
                                      : Catalog::resolve(detection.arch, stop);
  reportPackage(package);

  const MirrorProbe::Result probe =
      MirrorProbe::order(package.mirrors, MirrorProbe::kStandardTimeoutSeconds, stop);
  reportProbe(probe);
  if (stop.stop_requested()) return kCancelled;
  if (!install) return 0;
  return runInstallStage(arguments, package, probe, stop);
}

}  // namespace

std::int32_t run(const std::vector<std::string>& arguments, std::stop_token stop) {
  try {
    const std::int32_t status = runStages(arguments, stop);
    // Whatever a stopped step ran into on its way down, the run was cancelled.
    return stop.stop_requested() ? kCancelled : status;
  } catch (...) {
    // Threads or memory can run out anywhere; the report still ends with a line and a status.
    std::cout.flush();
    Trace::log("selftest      : FAILED " + describeError(std::current_exception()).description);
    return stop.stop_requested() ? kCancelled : 1;
  }
}

}  // namespace velmora::SelfTest
