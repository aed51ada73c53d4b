#include <QMetaObject>

#include <atomic>

#include "catalog/Catalog.h"
#include "catalog/ResolvedPackage.h"
#include "download/DownloadError.h"
#include "download/Downloader.h"
#include "download/PackageCheck.h"
#include "download/RouteLoop.h"
#include "host/ArchitectureDetector.h"
#include "install/InstallError.h"
#include "install/Installer.h"
#include "install/StreamingUnpacker.h"
#include "install/Unpacking.h"
#include "l10n/ErrorText.h"
#include "l10n/L.h"
#include "model/InstallerModel.h"
#include "model/ModelRun.h"
#include "model/WorkerStep.h"
#include "platform/TemporaryDirectory.h"
#include "platform/TreeRemoval.h"
#include "platform/Uuid.h"
#include "probe/MirrorProbe.h"

namespace velmora {
namespace fs = std::filesystem;
using Kind = InstallPhase::Kind;

namespace {

// A cancellation check found the run cancelled.
struct RunCancelled {};

void checkCancelled(const std::stop_source& stop) {
  if (stop.stop_requested()) throw RunCancelled{};
}

// How a run's error ends it.
struct RunFailure {
  enum Kind {
    cancellation,   // a check point or the download loop saw the cancel
    toolCancelled,  // a tool reported it, e.g. the password prompt was dismissed
    installError,   // the installation's own failures: no trace line
    other,          // everything else: traced as "run failed: "
  } kind;
  ErrorText text;
};

RunFailure classify(std::exception_ptr error) {
  RunFailure::Kind kind = RunFailure::other;
  try {
    std::rethrow_exception(error);
  } catch (const RunCancelled&) {
    kind = RunFailure::cancellation;
  } catch (const DownloadError& e) {
    if (e.isCancelled()) kind = RunFailure::cancellation;
  } catch (const InstallError& e) {
    kind = e.kind() == InstallError::Case::cancelled ? RunFailure::toolCancelled : RunFailure::installError;
  } catch (...) {
  }
  return {kind, describeError(error)};
}

fs::path makeWorkDir() {
  const fs::path dir = temporaryDirectory() / ("VelmoraInstaller-" + makeUuid());
  fs::create_directories(dir);
  return dir;
}

std::uint64_t nextRunId() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

}  // namespace

void removeWorkDir(const fs::path& dir) { removeTree(dir); }

bool InstallerModel::isCurrent(const Run& run) const { return currentRun_ && currentRun_->id == run.id; }

void InstallerModel::start() {
  if (phase_.isWorking()) return;
  setPhase(Kind::detecting);
  setDetail(std::nullopt);
  setFraction(0.0);
  setReceived(0);
  setTotal(std::nullopt);
  setBytesPerSecond(0.0);
  setInstalledApp(std::nullopt);
  setMirrorNote(std::nullopt);
  setChecksumNote(std::nullopt);
  setRouteIndex(std::nullopt);

  auto run = std::make_shared<Run>();
  run->id = nextRunId();
  currentRun_ = run;
  ++runsInFlight_;
  // The previous task is dropped, not cancelled; it has ended or winds down by itself.
  task_.emplace(this->run(std::move(run)));
}

QCoro::Task<> InstallerModel::run(std::shared_ptr<Run> run) {
  // The run begins once the caller of start() has returned to the event loop. Awaitables are
  // named locals throughout: g++ 12 destroys temporaries of a co_await expression twice.
  NextTurn nextTurn(calls_);
  co_await nextTurn;
  const std::stop_token stop = run->stop.get_token();
  std::exception_ptr failure;
  try {
    // Every await below re-checks the cancellation before touching the model: a cancel that
    // arrives while a step runs must not be followed by that step's notes.
    const ArchDetection detection = ArchitectureDetector::detect();
    setArchDisplay(displayName(detection.arch));
    setArchEvidence(detection.evidence);
    trace("detected arch=" + rawValue(detection.arch));

    setPhase(Kind::resolving);
    const HostArch arch = detection.arch;
    auto resolving = onWorker(calls_, [arch, stop] { return Catalog::resolve(arch, stop); });
    const ResolvedPackage pkg = co_await resolving;
    checkCancelled(run->stop);
    trace("resolved version=" + pkg.version + " mirrors=" + std::to_string(pkg.mirrors.size()) +
          " from=" + pkg.resolvedFrom);
    setChecksumNote(L10nText{pkg.sha256 ? LKey::checksumVerified : LKey::checksumSkipped, {}});
    setDetail(L10nText{LKey::detailVersion, {pkg.version, family(pkg.arch)}});
    checkCancelled(run->stop);

    setPhase(Kind::probing);
    const std::vector<Mirror> routes = pkg.mirrors;
    auto probing = onWorker(calls_, [routes, stop] {
      return MirrorProbe::order(routes, MirrorProbe::kStandardTimeoutSeconds, stop);
    });
    const MirrorProbe::Result probe = co_await probing;
    checkCancelled(run->stop);
    trace("probed: " + probe.note);
    setMirrorNote(probe.fastestMillis
                      ? L10nText{LKey::routeFastest, {std::to_string(*probe.fastestMillis)}}
                      : L10nText{LKey::routeUnprobed, {}});
    checkCancelled(run->stop);

    const fs::path workDir = makeWorkDir();
    run->workDir = workDir;
    workDir_ = workDir;

    auto downloading = downloadWithFallback(run, pkg, probe, workDir);
    const DownloadedFile file = co_await downloading;
    checkCancelled(run->stop);
    trace("downloaded " + file.file.filename().string());

    setPhase(Kind::verifying);
    setFraction(0.0);
    verify(file.file, file.sha256, pkg);
    checkCancelled(run->stop);

    setPhase(Kind::extracting);
    setFraction(0.0);
    auto extracting = extract(run, file.file, workDir, pkg.arch);
    const InstallPlan plan = co_await extracting;
    checkCancelled(run->stop);
    const fs::path extractedApp = plan.extractedApp;
    auto checkingSignature =
        onWorker(calls_, [extractedApp, stop] { return Installer::verifySignature(extractedApp, stop); });
    const std::optional<std::string> note = co_await checkingSignature;
    checkCancelled(run->stop);
    if (note) {
      trace("codesign note: " + *note);
      setDetail(L10nText{LKey::signatureNote, {}});
    }

    setPhase(Kind::copying);
    setFraction(0.0);
    const std::uint64_t runId = run->id;
    const auto onPlacementProgress = [this, runId](double value) {
      calls_.post([this, runId, value] {
        if (currentRun_ && currentRun_->id == runId) setFraction(value);
      });
    };
    auto placing =
        onWorker(calls_, [plan, onPlacementProgress, stop] { Installer::install(plan, onPlacementProgress, stop); });
    co_await placing;
    // The application is in place: a cancel that came too late to stop the placement does
    // not make that untrue. Only a newer run owns the model now.
    if (isCurrent(*run)) {
      trace(plan.needsPrivilege ? "extracted+privileged, installing" : "extracted+unprivileged, installing");
      setInstalledApp(plan.destinationApp);
      setFraction(1.0);
      // The folder the application went into, e.g. "Applications".
      setDetail(L10nText{LKey::detailInstalled, {plan.destinationApp.parent_path().filename().string()}});
      setPhase(Kind::done);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && run->unpacker) {
    // Whatever it unpacked is of no use now; its tar must be gone before the folder goes.
    auto abandoning = onWorker(calls_, [unpacker = run->unpacker] { unpacker->abandon(); });
    co_await abandoning;
  }
  finishRun(*run, failure);
  --runsInFlight_;
  emit runEnded();
}

void InstallerModel::finishRun(const Run& run, std::exception_ptr error) {
  const bool current = isCurrent(run);
  if (error) {
    const RunFailure failure = classify(error);
    if (failure.kind == RunFailure::other) trace("run failed: " + failure.text.description);
    if (current) {
      // The user's cancel wins over whatever the interrupted step ran into on its way down.
      const bool userCancelled = run.stop.stop_requested();
      if (failure.kind == RunFailure::toolCancelled) {
        setPhase(Kind::cancelled);
        setDetail(L10nText{LKey::detailCancelled, {}});
      } else if (failure.kind == RunFailure::cancellation || userCancelled) {
        if (!phase_.isFinal()) {
          setPhase(Kind::cancelled);
          setDetail(L10nText{LKey::detailCancelled, {}});
        }
      } else {
        setPhase(InstallPhase::failed(failure.text.userText));
      }
    }
  }
  if (current) cleanupWorkDir();
  // Also after a cancel has removed it: a step that was still running may have made parts of
  // it again on its way down.
  if (run.workDir) removeWorkDir(*run.workDir);
}

QCoro::Task<DownloadedFile> InstallerModel::downloadWithFallback(std::shared_ptr<Run> run,
                                                                 const ResolvedPackage& pkg,
                                                                 const MirrorProbe::Result& probe,
                                                                 const fs::path& workDir) {
  setPhase(Kind::downloading);
  trace("phase=downloading mirrors=" + std::to_string(probe.mirrors.size()));
  const auto allFailed = [] { return DownloadError::allMirrorsFailed({L::t(LKey::errDownload, Lang::en)}); };
  if (probe.mirrors.empty()) throw allFailed();

  const std::uint64_t runId = run->id;
  const auto onProgress = [this, runId](const DownloadProgress& progress) {
    calls_.post([this, runId, progress] {
      // Reports of an earlier run never reach a newer one.
      if (currentRun_ && currentRun_->id == runId) applyProgress(progress);
    });
  };
  RouteLoop::Hooks hooks;
  hooks.beginRoute = [this, runId, onProgress](std::size_t number, const Mirror&) {
    auto downloader = std::make_shared<Downloader>(onProgress);
    // Applied on the main thread before any report of this route, which is queued after it.
    calls_.post([this, runId, downloader, number] {
      if (!currentRun_ || currentRun_->id != runId) return;
      downloader_ = downloader;
      setRouteIndex(static_cast<int>(number));
      setDetail(L10nText{LKey::routeLabel, {std::to_string(number)}});
    });
    return downloader;
  };
  hooks.routeFailed = [this](std::size_t number, const Mirror& route, std::exception_ptr error) {
    const std::string description = describeError(error).description;
    trace("mirror #" + std::to_string(number) + " " + route.source + " failed: " +
          (description.empty() ? "?" : description));
  };

  const std::vector<Mirror> routes = probe.mirrors;
  const ExpectedPackage expected{pkg.expectedSize, pkg.sha256};
  const std::stop_token stop = run->stop.get_token();
  // Unpacking follows the download when the package's size is known (it bounds the unpacking).
  if (unpackWhileDownloading() && pkg.expectedSize) {
    const Installer::UnpackLimit limit = Installer::unpackLimit(*pkg.expectedSize, workDir);
    hooks.followRoute = [run, workDir, limit, stop](std::size_t, const fs::path& file) {
      auto unpacker = std::make_shared<StreamingUnpacker>(file, workDir / "extracted", limit, stop);
      run->unpacker = unpacker;
      return RouteLoop::Follower{[unpacker](std::int64_t size) { unpacker->archiveComplete(size); },
                                 [unpacker] { unpacker->abandon(); }};
    };
  }
  auto tryingRoutes = onWorker(calls_, [routes, expected, workDir, hooks, stop] {
    return RouteLoop::download(routes, expected, workDir, hooks, stop);
  });
  const std::optional<DownloadedFile> file = co_await tryingRoutes;
  if (!file) throw allFailed();
  co_return *file;
}

QCoro::Task<InstallPlan> InstallerModel::extract(std::shared_ptr<Run> run, const fs::path& archive,
                                                 const fs::path& workDir, HostArch arch) {
  const std::stop_token stop = run->stop.get_token();
  if (const std::shared_ptr<StreamingUnpacker> unpacker = run->unpacker) {
    auto finishing = onWorker(calls_, [unpacker, arch, stop] { return Installer::finishExtraction(*unpacker, arch, stop); });
    co_return co_await finishing;
  }
  auto extracting = onWorker(calls_, [archive, workDir, arch, stop] { return Installer::extract(archive, workDir, arch, stop); });
  co_return co_await extracting;
}

void InstallerModel::verify(const fs::path& file, const std::string& actualSHA256, const ResolvedPackage& expected) {
  verifyPackage(file, actualSHA256, {expected.expectedSize, expected.sha256});
}

void InstallerModel::applyProgress(const DownloadProgress& progress) {
  setReceived(progress.received);
  if (!progress.total) {
    setBytesPerSecond(progress.bytesPerSecond);
    setFraction(0.0);
    return;
  }
  setTotal(progress.total);
  setBytesPerSecond(progress.bytesPerSecond);
  const double total = static_cast<double>(*progress.total);
  setFraction(*progress.total > 0 ? std::min(static_cast<double>(progress.received) / total, 1.0) : 0.0);
}

}  // namespace velmora
