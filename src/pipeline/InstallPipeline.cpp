#include "pipeline/InstallPipeline.h"

#include <algorithm>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "catalog/Catalog.h"
#include "download/PackageCheck.h"
#include "download/DownloadFileName.h"
#include "download/PartialCache.h"
#include "download/RouteLoop.h"
#include "install/InstallError.h"
#include "install/Installer.h"
#include "install/StreamingUnpacker.h"
#include "install/Unpacking.h"
#include "l10n/L.h"
#include "pipeline/PackageFile.h"
#include "platform/Cancelled.h"
#include "platform/ProxyCredentials.h"
#include "platform/StayAwake.h"
#include "platform/StopToken.h"
#include "platform/Trace.h"
#include "platform/TemporaryDirectory.h"

namespace velmora {
namespace fs = std::filesystem;

const char* caseName(PipelineStep step) {
  switch (step) {
    case PipelineStep::detecting: return "detecting";
    case PipelineStep::resolving: return "resolving";
    case PipelineStep::probing: return "probing";
    case PipelineStep::downloading: return "downloading";
    case PipelineStep::verifying: return "verifying";
    case PipelineStep::extracting: return "extracting";
    case PipelineStep::quitting: return "quitting";
    case PipelineStep::copying: return "copying";
  }
  return "?";
}

namespace {

using namespace PipelineEvents;

// What a cancellation says, by the step it stopped.
std::string cancelledText(PipelineStep step) {
  return step == PipelineStep::downloading ? kDownloadCancelledText : kInstallCancelledText;
}

// How long a route that is not the last may take to answer the download (see Network rules).
constexpr std::chrono::milliseconds kAnswerTimeout{5000};

DownloadError allRoutesFailed() {
  // The route failures themselves were reported one by one; the aggregate says it in English.
  return DownloadError::allMirrorsFailed({L::t(LKey::errDownload, Lang::en)});
}

PipelineOutcome ended(PipelineOutcome::Kind kind, PipelineStep step) {
  PipelineOutcome outcome;
  outcome.kind = kind;
  outcome.step = step;
  return outcome;
}

PipelineOutcome failed(const UserFacingError& error, PipelineStep step) {
  PipelineOutcome outcome = ended(PipelineOutcome::Kind::failed, step);
  outcome.error = {error.userText(), error.errorDescription(), true};
  return outcome;
}

// How a step's exception ends the run.
PipelineOutcome endedBy(std::exception_ptr error, PipelineStep step) {
  try {
    std::rethrow_exception(error);
  } catch (const Cancelled&) {
    PipelineOutcome outcome = ended(PipelineOutcome::Kind::cancelled, step);
    outcome.error = {L10nText{LKey::detailCancelled, {}}, cancelledText(step), true};
    return outcome;
  } catch (const InstallError& error) {
    PipelineOutcome outcome = failed(error, step);
    outcome.installationError = true;
    return outcome;
  } catch (const DownloadError& error) {
    PipelineOutcome outcome = failed(error, step);
    outcome.downloadError = error;
    return outcome;
  } catch (const http::ProxyAuthRequired& refused) {
    // The release service or a probe met the proxy first: the same failure a route meets.
    const DownloadError error = DownloadError::proxyAuth(refused.proxy());
    PipelineOutcome outcome = failed(error, step);
    outcome.downloadError = error;
    return outcome;
  } catch (const UserFacingError& error) {
    return failed(error, step);
  } catch (...) {
    // Threads, memory or the file system can fail anywhere: the generic text.
    PipelineOutcome outcome = ended(PipelineOutcome::Kind::failed, step);
    outcome.error = describeError(std::current_exception());
    return outcome;
  }
}

// Why a placement that ended this way leaves its verified bundle for the user's choice, if it
// does: the password prompt was dismissed (a Cancelled without a stop) or refused, or could not
// be asked; or the product runs (also when it was asked to quit and did not).
std::optional<PipelineOutcome::KeptBundle::Reason> keptFor(std::exception_ptr error, bool neededRights) {
  using Reason = PipelineOutcome::KeptBundle::Reason;
  try {
    std::rethrow_exception(error);
  } catch (const Cancelled&) {
    if (neededRights) return Reason::withoutRights;
  } catch (const InstallError& error) {
    if (error.kind() == InstallError::Case::permissionDenied && neededRights) return Reason::withoutRights;
    if (error.kind() == InstallError::Case::runningApp || error.kind() == InstallError::Case::notQuit) {
      return Reason::productRunning;
    }
  } catch (...) {
  }
  return std::nullopt;
}

// Asks a running copy of the product to quit and waits up to `wait` for it to be gone. True
// when it was running and has quit; nothing, when none was running.
std::optional<bool> askRunningProductToQuit(std::chrono::milliseconds wait, const stop_token& stop) {
  const auto& ids = Installer::productBundleIDs();
  const bool running = std::any_of(ids.begin(), ids.end(), [](const std::string& id) { return Installer::isRunning(id); });
  if (!running) return std::nullopt;
  const std::optional<std::string> trace = Trace::environmentPath("VELMORA_LOG");
  if (trace) Trace::log("placement: asking the running Velmora to quit", trace);
  const bool quit = Installer::quitRunning(ids, wait, stop);
  if (trace) Trace::log(quit ? "placement: Velmora has quit" : "placement: Velmora did not quit in time", trace);
  return quit;
}

// One run's state; lives on the caller's stack for the length of run().
class PipelineRun {
 public:
  PipelineRun(const PipelineOptions& options, const PipelineSink& sink, stop_token stop)
      : options_(options), sink_(sink), stop_(std::move(stop)) {}

  PipelineOutcome perform() {
    PipelineOutcome outcome = performSteps();
    awake_.reset();
    // The kept partial is done with once it was installed or found wrong.
    const bool mismatch = outcome.downloadError && (outcome.downloadError->as<DownloadError::SizeMismatch>() ||
                                                    outcome.downloadError->as<DownloadError::ChecksumMismatch>());
    if (kept_ && (outcome.kind == PipelineOutcome::Kind::installed || mismatch)) kept_->forget();
    // Whatever the unpacker made is of no use now; its tar must be gone before the folder goes.
    const bool keep = outcome.keptBundle.has_value();
    if (unpacker_ && outcome.kind != PipelineOutcome::Kind::installed && !keep) unpacker_->abandon();
    unpacker_.reset();
    if (folder_ && !keep) folder_->remove();
    return outcome;
  }

 private:
  PipelineOutcome performSteps() {
    try {
      detect();
      resolve();
      const std::optional<fs::path> local = packageFile();
      if (!local) probe();
      checkpoint();
      if (!options_.install) return ended(PipelineOutcome::Kind::probed, step_);
      // Refused before anything is made: a file nothing can vouch for is never unpacked.
      if (local && !(package_.sha256 && package_.expectedSize)) throw PackageFileError::unverifiable(*local);
      makeWorkFolder();
      const DownloadedFile file = local ? copyFile(*local) : download();
      verify(file);
      checkpoint();
      const InstallPlan plan = extract(file);
      checkSignature(plan);
      checkpoint();
      place(plan);
      awake_.reset();
      PipelineOutcome outcome = ended(PipelineOutcome::Kind::installed, step_);
      outcome.plan = plan;
      outcome.productQuit = productQuit_;
      return outcome;
    } catch (...) {
      PipelineOutcome outcome = endedBy(std::current_exception(), step_);
      // Not the user's cancel: the rights were not there, or the product runs. The bundle
      // stays for a placement that needs no rights, or for one once the product has quit.
      if (options_.keepBundleForChoice && placing_ && !stop_.stop_requested()) {
        if (const auto reason = keptFor(std::current_exception(), placing_->needsPrivilege)) {
          outcome.keptBundle = PipelineOutcome::KeptBundle{*placing_, folder_, *reason, cachedPackage()};
        }
      }
      outcome.productQuit = productQuit_;
      return outcome;
    }
  }

  void emit(const PipelineEvent& event) const {
    if (sink_) sink_(event);
  }

  void begin(PipelineStep step) {
    step_ = step;
    emit(StepStarted{step});
  }

  // Between steps: a run that has been asked to stop starts no further step.
  void checkpoint() const {
    if (stop_.stop_requested()) throw Cancelled(cancelledText(step_));
  }

  void detect() {
    begin(PipelineStep::detecting);
    detection_ = ArchitectureDetector::detect();
    emit(Detected{detection_});
  }

  // Resolution and probing run to their end when stopped (their requests are aborted, so
  // that is at once); their results are still reported.
  void resolve() {
    begin(PipelineStep::resolving);
    package_ = options_.builtInCatalog ? Catalog::bakedPackage(detection_.arch)
                                       : Catalog::resolve(detection_.arch, stop_);
    emit(Resolved{package_});
  }

  void probe() {
    begin(PipelineStep::probing);
    MirrorProbe::EarlyStart start = MirrorProbe::orderEarly(
        package_.mirrors, MirrorProbe::kStandardTimeoutSeconds, stop_, MirrorProbe::kStartGrace);
    probe_ = std::move(start.result);
    lateAnswers_ = std::move(start.late);
    emit(Probed{probe_});
  }

  // The package file the run uses: the one given, else one named as the release names it in
  // the package folder.
  std::optional<fs::path> packageFile() const {
    if (options_.packageFile) return options_.packageFile;
    if (!options_.packageFolder) return std::nullopt;
    const std::optional<std::string> name = releaseFileName(package_);
    if (!name) return std::nullopt;
    const fs::path beside = *options_.packageFolder / *name;
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(beside, error)) ? std::optional<fs::path>(beside) : std::nullopt;
  }

  // The file is copied into the work folder while it is hashed; the copy is what is checked
  // and unpacked, so nothing can change it between the check and the unpacking.
  DownloadedFile copyFile(const fs::path& source) {
    emit(PackageFromFile{source});
    begin(PipelineStep::verifying);
    return copyPackageFile(source, folder_->path() / kFallbackDownloadName, *package_.expectedSize, stop_);
  }

  void makeWorkFolder() {
    // What a killed installer left (a folder nobody holds any more) goes first.
    removeAbandonedFolders("VelmoraInstaller-");
    folder_ = std::make_shared<WorkFolder>(options_.workFolderPrefix);
    if (const std::error_code error = folder_->creationError(); error && options_.workFolderRequired) {
      throw std::system_error(error, "cannot create " + folder_->path().string());
    }
    emit(WorkFolderReady{folder_->path(), folder_});
  }

  DownloadedFile download() {
    begin(PipelineStep::downloading);
    if (probe_.mirrors.empty()) throw whyAllRoutesFailed();
    // A laptop left alone with a long download would otherwise sleep halfway through it.
    awake_.emplace("Downloading and installing Velmora", options_.stayAwakeBus);
    const fs::path folder = folder_->path();

    // One stop for the whole download: the run's, and the self-test's timer while the
    // download is on its first route (the routes sharing it count as the first).
    stop_source downloadStop;
    std::atomic<bool> onFirstRoute{false};
    const stop_callback<std::function<void()>> runStops(stop_, std::function<void()>([&] { downloadStop.request_stop(); }));
    const stop_callback<std::function<void()>> timerStops(options_.firstRouteStop, std::function<void()>([&] {
      if (onFirstRoute) downloadStop.request_stop();
    }));
    RouteLoop::Hooks hooks = routeHooks(folder);
    hooks.beginRoute = [this, &onFirstRoute, &downloadStop](std::size_t number, const Mirror& route) {
      onFirstRoute = number == 1;
      if (onFirstRoute && options_.firstRouteStop.stop_requested()) downloadStop.request_stop();
      return beginRoute(number, route);
    };
    // With a digest to judge it by, the package is put together in the user's cache, where a
    // later run continues it.
    if (package_.sha256 && package_.expectedSize) {
      keptName_ = downloadFileName(probe_.mirrors.front().url);
      kept_ = PartialCache::prepare(*package_.sha256, *package_.expectedSize, keptName_);
    }
    const std::optional<DownloadedFile> file = RouteLoop::download(
        probe_.mirrors, {package_.expectedSize, package_.sha256}, folder, hooks, downloadStop.get_token(),
        kept_ ? &kept_->file() : nullptr);
    lateAnswers_.reset();  // probes still running have nothing more to decide
    if (!file) throw whyAllRoutesFailed();
    emit(Downloaded{*file});
    return *file;
  }

  std::optional<PipelineOutcome::KeptBundle::CachedPackage> cachedPackage() const {
    if (!kept_ || !package_.sha256 || !package_.expectedSize) return std::nullopt;
    return PipelineOutcome::KeptBundle::CachedPackage{*package_.sha256, *package_.expectedSize, keptName_};
  }

  // When the network itself stood in the way (a certificate, the clock, a sign-in page), that
  // is the run's failure: trying another network is what helps, not another route.
  DownloadError whyAllRoutesFailed() const {
    if (networkCause_) return *networkCause_;
    if (package_.signInHost) return DownloadError::signInPage(*package_.signInHost);
    return allRoutesFailed();
  }

  // The clock explains a certificate's dates, a certificate explains a sign-in page that may
  // only be its consequence.
  static int causeRank(const DownloadError& error) {
    // Nothing else can be seen past a proxy that lets nothing through.
    if (error.as<DownloadError::ProxyAuth>()) return 4;
    if (error.as<DownloadError::WrongClock>()) return 3;
    if (error.as<DownloadError::Untrusted>() || error.as<DownloadError::CertificateDate>()) return 2;
    return error.as<DownloadError::SignInPage>() ? 1 : 0;
  }

  void noteNetworkCause(const DownloadError& error) {
    if (!error.isNetworkCause()) return;
    if (!networkCause_ || causeRank(error) > causeRank(*networkCause_)) networkCause_ = error;
  }

  std::shared_ptr<Downloader> beginRoute(std::size_t number, const Mirror& route) {
    DownloaderSettings settings;
    // While another route can take over, one that does not answer the download soon loses it.
    if (number < probe_.mirrors.size()) settings.answerTimeout = kAnswerTimeout;
    if (options_.routeTimeLimit) settings.totalTimeout = *options_.routeTimeLimit;
    settings.traceLabel = "route " + std::to_string(number);
    auto downloader =
        std::make_shared<Downloader>([this](const DownloadProgress& progress) { emit(Progress{progress}); }, settings);
    emit(RouteStarted{number, route});
    return downloader;
  }

  // How the route loop reports to this run, and who follows the package as it arrives.
  RouteLoop::Hooks routeHooks(const fs::path& folder) {
    RouteLoop::Hooks hooks;
    // The routes that answered the probe share a large package; the window names route 1.
    hooks.parallelRoutes = probe_.answered;
    // A route that answered the probe shows the network working: losing it later is waited for.
    hooks.networkSeen = probe_.answered > 0;
    if (options_.routeTimeLimit) hooks.pieces.totalTimeout = *options_.routeTimeLimit;
    hooks.piecesProgress = [this](const DownloadProgress& progress) { emit(Progress{progress}); };
    hooks.waitingForNetwork = [this](int attempt, std::chrono::milliseconds pause) {
      emit(WaitingForNetwork{attempt, pause});
    };
    if (lateAnswers_) {
      hooks.reorderUntried = [late = lateAnswers_.get()](std::vector<Mirror>& routes, std::size_t from) {
        late->reorder(routes, from);
      };
    }
    hooks.routeFailed = [this](std::size_t number, const Mirror& route, std::exception_ptr error) {
      std::optional<DownloadError> downloadError;
      try {
        std::rethrow_exception(error);
      } catch (const DownloadError& known) {
        downloadError = known;
        noteNetworkCause(known);
      } catch (...) {
      }
      emit(RouteFailed{number, route, describeError(error), downloadError});
    };
    // Unpacking follows the download when the package's size is known (it bounds what may be
    // unpacked). Nothing it unpacks is used before the download has been verified.
    if (unpackWhileDownloading() && package_.expectedSize) {
      const Installer::UnpackLimit limit = Installer::unpackLimit(*package_.expectedSize, folder);
      hooks.followRoute = [this, folder, limit](std::size_t, const fs::path& file) {
        unpacker_ = std::make_shared<StreamingUnpacker>(file, folder / "extracted", limit, stop_,
                                                        options_.streamingTarTimeLimit);
        return RouteLoop::Follower{[unpacker = unpacker_](std::int64_t size) { unpacker->archiveComplete(size); },
                                   [unpacker = unpacker_] { unpacker->abandon(); }, unpacker_->input()};
      };
    }
    return hooks;
  }

  void verify(const DownloadedFile& file) {
    if (step_ != PipelineStep::verifying) begin(PipelineStep::verifying);
    verifyPackage(file.size, file.sha256, {package_.expectedSize, package_.sha256});
    emit(Verified{});
  }

  InstallPlan extract(const DownloadedFile& file) {
    begin(PipelineStep::extracting);
    // The file is verified by now: a streaming unpack that failed on its way falls back to it.
    const InstallPlan plan = unpacker_ ? Installer::finishExtraction(*unpacker_, file.file, package_.arch, stop_)
                                       : Installer::extract(file.file, folder_->path(), package_.arch, stop_);
    emit(Extracted{plan});
    return plan;
  }

  void checkSignature(const InstallPlan& plan) {
    std::optional<std::string> note = Installer::verifySignature(plan.extractedApp, stop_);
    // The checker's last line break is no part of what it says.
    while (note && !note->empty() && (note->back() == '\n' || note->back() == '\r')) note->pop_back();
    emit(SignatureChecked{note});
  }

  void place(const InstallPlan& plan) {
    begin(PipelineStep::copying);
    // The administrator's copy cannot be stopped once it runs: the folder it copies from stays
    // until it has ended, whatever a cancel asks meanwhile.
    placing_ = plan;
    if (plan.needsPrivilege && !options_.mayAskForAdministrator) {
      throw InstallError::permissionDenied("cannot write to " + plan.destinationApp.parent_path().string() +
                                           " and may not ask for administrator rights");
    }
    if (options_.quitRunning) askRunningCopiesToQuit();
    const WorkFolder::Keep keep = plan.needsPrivilege ? WorkFolder::Keep(*folder_) : WorkFolder::Keep();
    Installer::install(plan, [this](double fraction) { emit(PlacementProgress{fraction}); }, stop_);
  }

  // The placement's own check refuses a copy that is still running; this only asks first.
  void askRunningCopiesToQuit() {
    productQuit_ = askRunningProductToQuit(options_.quitWait, stop_).value_or(false);
    checkpoint();
  }

  const PipelineOptions& options_;
  const PipelineSink& sink_;
  stop_token stop_;
  PipelineStep step_ = PipelineStep::detecting;
  ArchDetection detection_;
  ResolvedPackage package_;
  MirrorProbe::Result probe_;
  std::unique_ptr<MirrorProbe::LateAnswers> lateAnswers_;
  std::optional<DownloadError> networkCause_;  // the most telling of the routes' network causes
  std::shared_ptr<WorkFolder> folder_;
  std::shared_ptr<StreamingUnpacker> unpacker_;
  std::optional<KeptPartial> kept_;  // held, and so locked, for the whole run
  fs::path keptName_;
  std::optional<StayAwake> awake_;   // from the download's start to the end of placement
  std::optional<InstallPlan> placing_;  // the placement once it has begun
  bool productQuit_ = false;
};

// The bundle is in place: the package the cache kept for it is of no more use.
void forgetCachedPackage(const PipelineOutcome::KeptBundle& bundle) {
  if (!bundle.cached) return;
  if (auto kept = PartialCache::prepare(bundle.cached->sha256, bundle.cached->size, bundle.cached->name)) kept->forget();
}

}  // namespace

namespace InstallPipeline {

PipelineOutcome run(const PipelineOptions& options, const PipelineSink& sink, stop_token stop) {
  return PipelineRun(options, sink, std::move(stop)).perform();
}

fs::path userApplicationsDir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / "Applications";
  const passwd* account = ::getpwuid(::getuid());
  return fs::path(account && account->pw_dir ? account->pw_dir : "/") / "Applications";
}

PipelineOutcome placeForUser(const PipelineOutcome::KeptBundle& bundle, const fs::path& folder,
                             const PipelineSink& sink, stop_token stop) {
  PipelineOutcome outcome;
  try {
    if (sink) sink(StepStarted{PipelineStep::copying});
    // Nobody else has any business in a folder made for this user alone.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      throw std::system_error(errno, std::generic_category(), "cannot create " + folder.string());
    }
    InstallPlan plan = bundle.plan;
    plan.destinationApp = folder / bundle.plan.destinationApp.filename();
    plan.needsPrivilege = false;
    Installer::install(plan, [&sink](double fraction) { if (sink) sink(PlacementProgress{fraction}); }, stop);
    outcome = ended(PipelineOutcome::Kind::installed, PipelineStep::copying);
    outcome.plan = plan;
    forgetCachedPackage(bundle);
  } catch (...) {
    outcome = endedBy(std::current_exception(), PipelineStep::copying);
  }
  if (bundle.folder) bundle.folder->remove();
  return outcome;
}

PipelineOutcome placeOnceQuit(const PipelineOutcome::KeptBundle& bundle, std::chrono::milliseconds wait,
                              const PipelineSink& sink, stop_token stop) {
  PipelineOutcome outcome;
  PipelineStep step = PipelineStep::quitting;
  bool quit = false;
  try {
    if (sink) sink(StepStarted{step});
    const std::optional<bool> asked = askRunningProductToQuit(wait, stop);
    if (stop.stop_requested()) throw Cancelled(kInstallCancelledText);
    if (asked == false) throw InstallError::notQuit(bundle.plan.destinationApp.filename().string());
    quit = asked.value_or(false);
    step = PipelineStep::copying;
    if (sink) sink(StepStarted{step});
    // The administrator's copy reads from the work folder until it has ended, a cancel or not.
    const WorkFolder::Keep keep =
        bundle.plan.needsPrivilege && bundle.folder ? WorkFolder::Keep(*bundle.folder) : WorkFolder::Keep();
    Installer::install(bundle.plan, [&sink](double fraction) { if (sink) sink(PlacementProgress{fraction}); }, stop);
    outcome = ended(PipelineOutcome::Kind::installed, step);
    outcome.plan = bundle.plan;
    forgetCachedPackage(bundle);
  } catch (...) {
    outcome = endedBy(std::current_exception(), step);
    // Started again meanwhile, or without the rights after all: the same choice as before.
    if (!stop.stop_requested()) {
      if (const auto reason = keptFor(std::current_exception(), bundle.plan.needsPrivilege)) {
        outcome.keptBundle = PipelineOutcome::KeptBundle{bundle.plan, bundle.folder, *reason, bundle.cached};
      }
    }
  }
  outcome.productQuit = quit;
  if (!outcome.keptBundle && bundle.folder) bundle.folder->remove();
  return outcome;
}

}  // namespace InstallPipeline

}  // namespace velmora
