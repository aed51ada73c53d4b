/*
 * Runs the self-test's install stage on an already resolved and probed package: download, check,
 * unpack, signature check, placement. Each step logs its outcome, and a failure ends the stage
 * with 1, a cancelled download with 2. Downloading goes through RouteLoop, which calls back
 * through hooks for a route's downloader, its failure and the unpacking that may run alongside it.
 * The plan from unpacking then drives the signature check and placement.
 */
#include "diagnostics/SelfTestInstall.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "diagnostics/SelfTestReport.h"
#include "download/DownloadError.h"
#include "download/Downloader.h"
#include "download/PackageCheck.h"
#include "download/RouteLoop.h"
#include "install/Installer.h"
#include "install/StreamingUnpacker.h"
#include "install/Unpacking.h"
#include "l10n/ErrorText.h"
#include "platform/Trace.h"
#include "platform/AsciiText.h"
#include "platform/DecimalText.h"
#include "platform/Quarantine.h"
#include "platform/TemporaryDirectory.h"

namespace velmora::SelfTest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string seconds(Clock::duration elapsed) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double>(elapsed).count());
  return text;
}

// Longer than anyone waits for a self-test: such a delay means "never".
constexpr double kLongestCancelDelay = 1e9;  // seconds, about 31 years

// Sleeps, then cancels the first route's download. Detached: it may outlive the run, so it
// shares ownership of that downloader.
void armCancelTimer(double delay, std::shared_ptr<Downloader> downloader) {
  // Logged before the check below, so a delay that never comes due is still reported as armed.
  Trace::log("cancel        : armed after " + shortestDecimal(delay) + "s");
  // NaN, infinity and delays too long to sleep for (the wait would overflow the clock) never
  // come due.
  if (!(delay <= kLongestCancelDelay)) return;
  std::thread([delay, downloader = std::move(downloader)] {
    // Zero or a negative delay skips the sleep and cancels as soon as the thread runs.
    if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    Trace::log("cancel        : triggering downloader.cancel()");
    downloader->cancel();
  }).detach();
}

// Any error other than a size mismatch is reported as a digest mismatch, with an empty expected
// value when the package has no digest.
void reportMismatch(const DownloadError& error, const ResolvedPackage& package) {
  if (const auto* size = error.as<DownloadError::SizeMismatch>()) {
    Trace::log("verify        : FAILED size expected=" + std::to_string(size->expected) +
               " actual=" + std::to_string(size->actual));
  } else {
    Trace::log("verify        : FAILED sha256 expected=" + package.sha256.value_or(""));
  }
}

// A missing or blank attribute counts as no mark. A failed read becomes "unknown" rather than an
// error, because the application is already in place by then.
std::string quarantineText(const fs::path& bundle) {
  try {
    const std::optional<std::string> value = readQuarantine(bundle);
    const std::string_view text = trimmedWhiteSpace(value.value_or(""));
    return text.empty() ? "无 quarantine 标记" : std::string(text);
  } catch (const std::exception&) {
    return "unknown";
  }
}

}  // namespace

std::int32_t runInstallStage(const std::vector<std::string>& arguments, const ResolvedPackage& package,
                             const MirrorProbe::Result& probe, std::stop_token stop) {
  // Removed on every way out, after the last report line.
  const TemporaryDirectory folder("VelmoraInstaller-selftest-");
  Trace::log("download      : start");
  const auto downloadStart = Clock::now();

  // Shared by value with the progress handler, because the detached cancel timer can keep the
  // first downloader, and the handler given to it, beyond this function.
  auto ticker = std::make_shared<Ticker>();
  const Downloader::ProgressHandler onProgress = [ticker](const DownloadProgress& progress) {
    if (ticker->shouldPrint()) Trace::log(progressLine(progress));
  };
  // Made before the loop starts, so that the timer and the first route hold the same downloader.
  // The delay therefore counts from here, not from the first byte.
  auto firstDownloader = std::make_shared<Downloader>(onProgress);
  if (const auto delay = cancelAfterSeconds(arguments)) armCancelTimer(*delay, firstDownloader);

  std::vector<std::string> failures;
  RouteLoop::Hooks hooks;
  hooks.beginRoute = [&](std::size_t number, const Mirror&) {
    // Routes are numbered from 1. Later ones get a downloader of their own, which the timer's
    // cancel() does not touch.
    return number == 1 ? firstDownloader : std::make_shared<Downloader>(onProgress);
  };
  hooks.routeFailed = [&](std::size_t, const Mirror& route, std::exception_ptr error) {
    const std::string description = describeError(error).description;
    failures.push_back(route.source + ": " + (description.empty() ? "失败" : description));
  };
  // Unpacking follows the download when the package's size is known (it bounds the unpacking).
  // Declared after the folder, so that it is abandoned before the folder goes.
  std::shared_ptr<StreamingUnpacker> unpacker;
  if (unpackWhileDownloading() && package.expectedSize) {
    // The limit is local to this block while the hook runs later, inside download(), so the hook
    // copies it instead of holding a reference.
    const Installer::UnpackLimit limit = Installer::unpackLimit(*package.expectedSize, folder.path());
    hooks.followRoute = [&, limit](std::size_t, const fs::path& file) {
      // Each followed route replaces the previous unpacker, so after a successful download this
      // variable holds the last one started. The callbacks below keep their own pointer and so
      // still act on their own route's unpacker.
      unpacker = std::make_shared<StreamingUnpacker>(file, folder.path() / "extracted", limit, stop);
      return RouteLoop::Follower{[u = unpacker](std::int64_t size) { u->archiveComplete(size); },
                                 [u = unpacker] { u->abandon(); }};
    };
  }
  // Stays empty when the routes fail without an exception reaching this function; the reasons are
  // then in the list filled by routeFailed.
  std::optional<DownloadedFile> downloaded;
  try {
    downloaded = RouteLoop::download(probe.mirrors, {package.expectedSize, package.sha256},
                                     folder.path(), hooks, stop);
  } catch (const DownloadError& error) {
    if (!error.isCancelled()) {
      // The last route's size or digest was wrong, found while it downloaded.
      reportMismatch(error, package);
      return 1;
    }
    Trace::log("download      : CANCELLED (按用户取消，不再回退到其他线路)");
    return 2;
  }
  if (!downloaded) {
    Trace::log("download      : FAILED " + quotedList(failures));
    return 1;
  }

  const std::int64_t size = fileSizeOrZero(downloaded->file);
  Trace::log("download      : ok " + std::to_string(size) + " bytes in " + seconds(Clock::now() - downloadStart) + "s");
  Trace::log("  sha256      : " + downloaded->sha256);

  try {
    // Checks the finished file against the same size and digest that the route loop was given,
    // before anything is installed from it.
    verifyPackage(downloaded->file, downloaded->sha256, {package.expectedSize, package.sha256});
  } catch (const DownloadError& error) {
    reportMismatch(error, package);
    return 1;
  }
  Trace::log("verify        : ok");

  Trace::log("extract       : start");
  InstallPlan plan;
  try {
    // With an unpacker the archive was already being unpacked during the download and only has to
    // be finished. Without one, because the size is unknown or unpacking alongside is off, the
    // whole file is unpacked now.
    plan = unpacker ? Installer::finishExtraction(*unpacker, package.arch, stop)
                    : Installer::extract(downloaded->file, folder.path(), package.arch, stop);
  } catch (...) {
    Trace::log("install       : FAILED " + describeError(std::current_exception()).description);
    return 1;
  }
  Trace::log("extract       : ok -> " + plan.extractedApp.filename().string());
  Trace::log("  dest        : " + plan.destinationApp.string());
  Trace::log(std::string("  privileged  : ") + (plan.needsPrivilege ? "true" : "false"));

  bool signatureOk = false;
  try {
    // A returned value is a complaint and becomes a warning line, after which placement still goes
    // ahead. An exception, in contrast, ends the stage.
    signatureOk = !Installer::verifySignature(plan.extractedApp, stop).has_value();
  } catch (...) {
    Trace::log("install       : FAILED " + describeError(std::current_exception()).description);
    return 1;
  }
  Trace::log(signatureOk ? "codesign      : ok" : "codesign      : warn (签名自检有提示)");

  Trace::log("install       : start");
  const auto installStart = Clock::now();
  fs::path executable;
  try {
    Installer::install(plan, [](double) {}, stop);
    Trace::log("install       : ok in " + seconds(Clock::now() - installStart) + "s");
    // Inside the same try, so a failure to find the executable also gives 1, even though the line
    // above has reported the placement.
    executable = Installer::mainExecutableURL(plan.destinationApp);
  } catch (...) {
    Trace::log("install       : FAILED " + describeError(std::current_exception()).description);
    return 1;
  }
  // With an error code, a failed lookup prints "false" instead of throwing. This line and the next
  // are informational and leave the status at 0.
  std::error_code existsError;
  Trace::log(std::string("  installed   : ") + (fs::exists(executable, existsError) ? "true" : "false"));
  Trace::log("  quarantine  : " + quarantineText(plan.destinationApp));
  return 0;
}

}  // namespace velmora::SelfTest
