/*
 * Prints the self-test's report while the pipeline runs and turns its outcome into the process
 * status. Events enter through onEvent, which logs most of them at once and keeps what later lines
 * need: start times, the resolved package, the user's file and the failed routes. After the
 * pipeline has returned, finish reads that state for the closing lines, so the events have to come
 * first. Reaching the download step also arms the optional timer that cancels the first route.
 */
#include "diagnostics/SelfTestReporter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>
#include <type_traits>
#include <variant>

#include "download/PackageCheck.h"
#include "install/Installer.h"
#include "platform/AsciiText.h"
#include "platform/DecimalText.h"
#include "platform/PrintableText.h"
#include "platform/Quarantine.h"
#include "platform/StopToken.h"
#include "platform/Trace.h"
#include "platform/Url.h"
#include "platform/Overloaded.h"

namespace velmora::SelfTest {
namespace {

namespace fs = std::filesystem;
using namespace PipelineEvents;
using Clock = std::chrono::steady_clock;

// One decimal is kept, so 12340 ms gives "12.3".
std::string seconds(Clock::duration elapsed) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double>(elapsed).count());
  return text;
}

// Longer than anyone waits for a self-test: such a delay means "never".
constexpr double kLongestCancelDelay = 1e9;  // seconds, about 31 years

// Sleeps, then stops the first route's download. Detached: it may outlive the run.
void armCancelTimer(double delay, stop_source firstRouteCancel) {
  // Logged before the range check, so a delay that never comes due still shows as armed.
  Trace::log("cancel        : armed after " + shortestDecimal(delay) + "s");
  // Delays too long to sleep for (the wait would overflow the clock) never come due.
  if (!(delay <= kLongestCancelDelay)) return;
  // The lambda holds its own copies of the delay and the stop source and refers to nothing in the
  // Reporter, which may be gone when the sleep ends.
  std::thread([delay, firstRouteCancel]() mutable {
    // A zero or negative delay skips the sleep and requests the stop as soon as the thread runs.
    if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    Trace::log("cancel        : triggering downloader.cancel()");
    firstRouteCancel.request_stop();
  }).detach();
}

// A missing mark and one holding only white space give the same "no quarantine mark" text. A read
// error becomes "unknown" instead of escaping, because the application is already placed and the
// status should not depend on this line.
std::string quarantineText(const fs::path& bundle) {
  try {
    const std::optional<std::string> value = readQuarantine(bundle);
    const std::string_view text = trimmedWhiteSpace(value.value_or(""));
    return text.empty() ? "无 quarantine 标记" : std::string(text);
  } catch (const std::exception&) {
    return "unknown";
  }
}

void reportDetection(const ArchDetection& detection) {
  Trace::log("arch          : " + rawValue(detection.arch) + " (" + family(detection.arch) + ")");
  Trace::log("  evidence    : " + detection.evidence);
  Trace::log("  uname -m    : " + detection.machine);
  Trace::log(std::string("  translated  : ") + (detection.translated ? "true" : "false"));
}

// Whole days from the user's clock to `epochSeconds`, never below zero.
std::int64_t daysUntil(std::int64_t epochSeconds) {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The division drops the started day: 200000 seconds ahead gives 2, and anything under 86400
  // gives 0, the same as a statement that has already ended.
  return std::max<std::int64_t>(0, (epochSeconds - now) / 86400);
}

void reportPackage(const ResolvedPackage& package) {
  Trace::log("catalog       : version=" + package.version + " arch=" + rawValue(package.arch));
  Trace::log("  from        : " + package.resolvedFrom);
  Trace::log("  expectedSize: " + (package.expectedSize ? std::to_string(*package.expectedSize) : "nil"));
  Trace::log("  sha256      : " + package.sha256.value_or("nil"));
  // The route lines take the ordinary buffered output, without a time stamp.
  for (const auto& mirror : package.mirrors) {
    std::cout << "  mirror      : [" << mirror.source << "] " << maskedUrl(mirror.url.text) << '\n';
  }
  // Pinned builds only: whose signature the package rests on, and which hosts were refused.
  if (const auto& signedRelease = package.signedRelease) {
    // The built-in release shows only its sequence number; the key and the remaining days are
    // printed just for a statement that came from a host.
    if (signedRelease->builtIn) {
      std::cout << "  signed      : built-in seq=" << signedRelease->seq << '\n';
    } else {
      std::cout << "  signed      : ok key=" << signedRelease->keyId << " seq=" << signedRelease->seq
                << " expires in " << daysUntil(signedRelease->expires) << " days\n";
    }
  }
  for (const RefusedHost& refused : package.refusedHosts) {
    std::cout << "  refused     : " << refused.host << ' ' << reasonText(refused.reason) << " (" << refused.detail
              << ")\n";
  }
}

void reportProbe(const MirrorProbe::Result& probe) {
  Trace::log("probe         : " + probe.note);
  Trace::log("  winner      : " + (probe.winner ? probe.winner->source : std::string("nil")));
}

// Separates a file with wrong contents from a route that could not deliver one, so that finish can
// choose between the verify and the download line. No error at all counts as no mismatch.
bool isMismatch(const std::optional<DownloadError>& error) {
  return error && (error->as<DownloadError::SizeMismatch>() || error->as<DownloadError::ChecksumMismatch>());
}


// SelfTest::run has the last word on these: once its own stop token was triggered, it turns any
// status other than 0 into 2.
constexpr std::int32_t kInstalled = 0;
constexpr std::int32_t kFailed = 1;
constexpr std::int32_t kCancelled = 2;

}  // namespace

Reporter::Reporter(std::optional<double> cancelAfter, stop_source firstRouteCancel)
    : cancelAfter_(cancelAfter), firstRouteCancel_(std::move(firstRouteCancel)) {}

// std::visit needs a branch for every event type, which is why events without a report line have
// empty ones; a new event type has to be given its branch here too.
void Reporter::onEvent(const PipelineEvent& event) {
  std::visit(
      Overloaded{
          [this](const StepStarted& started) {
            switch (started.step) {
              case PipelineStep::downloading:
                Trace::log("download      : start");
                downloadStart_ = Clock::now();
                // Armed here and not in the constructor, so the delay counts from the start of the
                // download and leaves out detection, resolution and probing.
                if (cancelAfter_) armCancelTimer(*cancelAfter_, firstRouteCancel_);
                return;
              case PipelineStep::extracting:
                Trace::log("extract       : start");
                return;
              case PipelineStep::copying:
                Trace::log("install       : start");
                // The time in the final install line runs from the copying step, so unpacking is
                // not part of it.
                installStart_ = Clock::now();
                return;
              default:
                return;
            }
          },
          [](const Detected& detected) { reportDetection(detected.detection); },
          [this](const Resolved& resolved) {
            // Kept for reportMismatch, which takes the expected digest of a downloaded package
            // from here.
            package_ = resolved.package;
            reportPackage(resolved.package);
          },
          [](const Probed& probed) { reportProbe(probed.probe); },
          [](const WorkFolderReady&) {},
          [](const RouteStarted&) {},
          [this](const PackageFromFile& from) {
            // From here on a mismatch is reported in the form that names the file.
            packageFile_ = from.file;
            Trace::log("package       : from file " + printableText(from.file.string()));
          },
          [this](const RouteFailed& failed) {
            // Only collected here; finish prints the whole list if the download fails in the end,
            // so a route that failed before another succeeded leaves no line. An empty description
            // is replaced by the word for "failed".
            const std::string& description = failed.error.description;
            failures_.push_back(failed.route.source + ": " + (description.empty() ? "失败" : description));
          },
          // Reports come from the downloaders' threads; the ticker lets one through every 2 s.
          [this](const Progress& progress) {
            // This branch uses no member but the ticker, which has its own mutex, so several
            // download threads may be in it at once. Storing into a plain member here would need a
            // lock.
            if (ticker_->shouldPrint()) Trace::log(progressLine(progress.progress));
          },
          [this](const Downloaded& downloaded) {
            const std::int64_t size = downloaded.file.size;
            Trace::log("download      : ok " + std::to_string(size) + " bytes in " +
                       seconds(Clock::now() - downloadStart_) + "s");
            Trace::log("  sha256      : " + downloaded.file.sha256);
          },
          [](const Verified&) { Trace::log("verify        : ok"); },
          [](const Extracted& extracted) {
            const InstallPlan& plan = extracted.plan;
            Trace::log("extract       : ok -> " + plan.extractedApp.filename().string());
            Trace::log("  dest        : " + plan.destinationApp.string());
            Trace::log(std::string("  privileged  : ") + (plan.needsPrivilege ? "true" : "false"));
          },
          [](const SignatureChecked& checked) {
            // A note changes only the wording of this line, not the status.
            Trace::log(checked.note ? "codesign      : warn (签名自检有提示)" : "codesign      : ok");
          },
          [](const PlacementProgress&) {},
          [](const WaitingForNetwork&) {},
      },
      event);
}

// Expects a size or checksum mismatch, which finish makes sure of: in the download form below,
// whatever is not a size mismatch is printed as a digest mismatch.
void Reporter::reportMismatch(const DownloadError& error) const {
  // A file of the user's is named, with both sides of the comparison.
  if (packageFile_) {
    const std::string name = printableText(packageFile_->filename().string());
    if (const auto* size = error.as<DownloadError::SizeMismatch>()) {
      Trace::log("verify        : FAILED " + name + " size expected=" + std::to_string(size->expected) +
                 " actual=" + std::to_string(size->actual));
    } else if (const auto* digest = error.as<DownloadError::ChecksumMismatch>()) {
      Trace::log("verify        : FAILED " + name + " sha256 expected=" + digest->expected +
                 " actual=" + digest->actual);
    }
    return;
  }
  if (const auto* size = error.as<DownloadError::SizeMismatch>()) {
    Trace::log("verify        : FAILED size expected=" + std::to_string(size->expected) +
               " actual=" + std::to_string(size->actual));
  } else {
    // Only the expected digest is named here; it stays empty when no package was resolved or the
    // package has none.
    Trace::log("verify        : FAILED sha256 expected=" + (package_ ? package_->sha256.value_or("") : ""));
  }
}

// Call it once the pipeline has returned. The outcome's kind picks the group of lines, and for a
// cancelled or failed run the step it ended in picks the line and the status.
std::int32_t Reporter::finish(const PipelineOutcome& outcome) {
  using Kind = PipelineOutcome::Kind;
  switch (outcome.kind) {
    case Kind::probed:
      return kInstalled;
    case Kind::installed: {
      // Relies on the copying step having been reported; without it the time would count from the
      // clock's epoch.
      Trace::log("install       : ok in " + seconds(Clock::now() - installStart_) + "s");
      const fs::path destination = outcome.plan ? outcome.plan->destinationApp : fs::path();
      fs::path executable;
      // An application whose main executable cannot be determined counts as a failed install, even
      // though the pipeline reported it as placed.
      try {
        executable = Installer::mainExecutableURL(destination);
      } catch (...) {
        Trace::log("install       : FAILED " + describeError(std::current_exception()).description);
        return kFailed;
      }
      // The error_code overload keeps a file system error from throwing; it then prints "false".
      // The line is information only, and the status stays 0 either way.
      std::error_code existsError;
      Trace::log(std::string("  installed   : ") + (fs::exists(executable, existsError) ? "true" : "false"));
      Trace::log("  quarantine  : " + quarantineText(destination));
      return kInstalled;
    }
    case Kind::cancelled:
      // Cancelling during the download gives 2, while verifying, unpacking and copying give 1.
      // That 1 still becomes 2 in SelfTest::run when the stop came through its token.
      switch (outcome.step) {
        case PipelineStep::downloading:
          Trace::log("download      : CANCELLED (按用户取消，不再回退到其他线路)");
          return kCancelled;
        case PipelineStep::verifying:
        case PipelineStep::extracting:
        case PipelineStep::copying:
          // A dismissed password prompt is a failed placement for the report.
          Trace::log("install       : FAILED " + outcome.error.description);
          return kFailed;
        default:
          return kCancelled;
      }
    case Kind::failed:
      switch (outcome.step) {
        case PipelineStep::downloading:
        case PipelineStep::verifying:
          // The order matters, since a mismatch is a download error too and would otherwise be
          // reported as failed routes. Any other download error prints every collected route, such
          // as ["a: timeout", "b: refused"], and a failure without one prints the general
          // description.
          if (isMismatch(outcome.downloadError)) {
            // The size or digest of the last route's file was wrong.
            reportMismatch(*outcome.downloadError);
          } else if (outcome.downloadError) {
            Trace::log("download      : FAILED " + quotedList(failures_));
          } else {
            Trace::log("selftest      : FAILED " + outcome.error.description);
          }
          return kFailed;
        case PipelineStep::extracting:
        case PipelineStep::copying:
          Trace::log("install       : FAILED " + outcome.error.description);
          return kFailed;
        default:
          Trace::log("selftest      : FAILED " + outcome.error.description);
          return kFailed;
      }
  }
  return kFailed;
}

}  // namespace velmora::SelfTest
