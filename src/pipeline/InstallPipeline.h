#pragma once

#include <filesystem>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "download/DownloadError.h"
#include "install/InstallPlan.h"
#include "install/Unpacking.h"
#include "l10n/ErrorText.h"
#include "pipeline/PipelineEvent.h"
#include "platform/StopToken.h"

namespace velmora {

struct PipelineOptions {
  // The built-in catalog instead of the release service.
  bool builtInCatalog = false;
  // False: the run ends after the probe, downloading nothing.
  bool install = true;
  // The work folder is "<prefix><UUID>" in the temporary folder.
  std::string workFolderPrefix = "VelmoraInstaller-";
  // False: a work folder that cannot be made is not an error by itself; whatever is written
  // into it later fails with its own error (the self-test reports it that way).
  bool workFolderRequired = true;
  // Cancels the download as long as it is on its first route (the self-test's timer).
  stop_token firstRouteStop;
  // The time of its own the tar that unpacks while downloading has, in seconds (see
  // StreamingUnpacker); the time it waits for the download is not counted.
  double streamingTarTimeLimit = Installer::kTarTimeLimit;
  // A package file used instead of a download, once it can be verified: by the size and digest
  // the resolved package has (the release answer's, or a pinned build's signed built-in
  // release). Without a digest the run fails (PackageFileError::unverifiable) and installs
  // nothing. Only a verified copy in the work folder is unpacked; the file itself is never
  // changed.
  std::optional<std::filesystem::path> packageFile;
  // Without packageFile: a folder where a file named as the release names the package
  // (releaseFileName) is used the same way (the installer's own folder).
  std::optional<std::filesystem::path> packageFolder;
  // False: a target folder that needs administrator rights fails the placement
  // (InstallError::permissionDenied) instead of asking for them.
  bool mayAskForAdministrator = true;
  // True: a running copy of the product is asked to quit before the placement, and the run
  // goes on once it has (within quitWait); one that does not quit ends the run as before
  // (InstallError::runningApp), nothing touched.
  bool quitRunning = false;
  std::chrono::milliseconds quitWait{30'000};
  // The total limit of a route, and of the routes sharing the download (tests make it short);
  // nothing: the downloader's own. Routes under the low-speed rule are never cut by it.
  std::optional<std::chrono::milliseconds> routeTimeLimit;
  // The D-Bus bus asked to keep the computer awake, instead of the system's (tests).
  std::string stayAwakeBus;
  // True: a placement that did not get administrator rights, or that found the product
  // running, leaves its bundle to the caller (PipelineOutcome::keptBundle) instead of removing
  // it with the work folder.
  bool keepBundleForChoice = false;
};

// How a run ended. A step whose work was done when a cancel arrived still counts as done: an
// application that was placed is `installed`, whatever came after.
struct PipelineOutcome {
  enum class Kind {
    probed,     // PipelineOptions::install was false, and nothing was cancelled
    installed,  // `plan` says what was placed where
    cancelled,  // a stop request, or the user dismissed the password prompt
    failed,     // `error` says why
  };
  Kind kind = Kind::failed;
  PipelineStep step = PipelineStep::detecting;  // the step the run ended in
  std::optional<InstallPlan> plan;
  // failed: the error's texts; cancelled: the cancellation's description.
  ErrorText error;
  // The error is one of the installation family (unpacking, inspection, placement).
  bool installationError = false;
  // The error, when it is a DownloadError (its values, e.g. the sizes of a mismatch).
  std::optional<DownloadError> downloadError;
  // The placement needed administrator rights and did not get them (the prompt was dismissed
  // or refused, or could not be asked), or the product was running: the verified, unpacked
  // bundle and the work folder that holds it, which is then not removed. Whoever holds the
  // outcome removes it once the user has chosen (placeForUser() and placeOnceQuit() do when
  // they end, unless they keep it again).
  struct KeptBundle {
    enum class Reason { withoutRights, productRunning };
    InstallPlan plan;
    std::shared_ptr<WorkFolder> folder;
    Reason reason = Reason::withoutRights;
    // The complete package the user's cache kept for this bundle: a Retry takes it from there
    // without a download; a placement of the bundle removes it.
    struct CachedPackage {
      std::string sha256;
      std::int64_t size = 0;
      std::filesystem::path name;
    };
    std::optional<CachedPackage> cached;
  };
  std::optional<KeptBundle> keptBundle;
  // The run asked a running copy of the product to quit, and it did.
  bool productQuit = false;
};

// The install run, written once for the window and the self-test: detect, resolve, probe,
// then (when installing) make the work folder, download with fallback over the probed routes
// (or, with a package file, copy that instead of probing and downloading),
// verify, unpack and inspect, check the signature and place the application. Blocks until the
// run has ended; every event goes to `sink` as it happens. Never throws: every failure is the
// outcome. A stop request ends the step in progress (transfers are aborted, tools are ended)
// and no later step starts. The work folder is removed before this returns, unless it holds a
// kept bundle (see keepBundleForChoice). From the start of the download to the end of
// placement the computer is kept from idle sleep (see StayAwake), and let go however the run
// ends.
namespace InstallPipeline {

PipelineOutcome run(const PipelineOptions& options, const PipelineSink& sink, stop_token stop = {});

// The user's own applications folder: $HOME/Applications (the account's home folder when HOME
// is not set). On macOS the Finder shows it under a localized name; the path is the same.
std::filesystem::path userApplicationsDir();

// Places a bundle that run() kept into `folder` (made 0700 when it is missing), by the same
// staged placement and without asking for any rights; an earlier copy there is replaced. Reports
// the copying step and its progress to `sink`; never throws. The kept work folder is removed
// before this returns, however it ends.
PipelineOutcome placeForUser(const PipelineOutcome::KeptBundle& bundle, const std::filesystem::path& folder,
                             const PipelineSink& sink, stop_token stop = {});

// Places a bundle that run() kept because the product was running, once the product has quit:
// asks it to quit (as PipelineOptions::quitRunning does) and waits up to `wait`, reporting the
// quitting step, then places the bundle where run() would have, by the same staged placement
// (asking for rights when the target needs them), reporting the copying step. Downloads
// nothing. A product that does not quit in time fails the run (InstallError::notQuit) with
// nothing touched. When it ends in the same choice as before (the product still or again
// running, rights withheld) the bundle is kept again in the outcome; otherwise the kept work
// folder is removed before this returns. Never throws.
PipelineOutcome placeOnceQuit(const PipelineOutcome::KeptBundle& bundle, std::chrono::milliseconds wait,
                              const PipelineSink& sink, stop_token stop = {});

}  // namespace InstallPipeline

}  // namespace velmora
