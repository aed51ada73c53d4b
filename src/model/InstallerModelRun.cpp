#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "l10n/L.h"
#include "model/Figures.h"
#include "model/InstallerModel.h"
#include "pipeline/InstallPipeline.h"
#include "platform/PrintableText.h"
#include "platform/ProxyCredentials.h"
#include "platform/ProxyKeychain.h"
#include "platform/StopToken.h"
#include "platform/TreeRemoval.h"
#include "platform/Overloaded.h"

namespace velmora {
namespace fs = std::filesystem;
using Kind = InstallPhase::Kind;
using namespace PipelineEvents;

// One install run: the pipeline on a thread of its own. Touched on the main thread only; the
// thread reaches the model solely through the model's queued calls.
struct InstallerModel::Run {
  std::uint64_t id = 0;
  stop_source stop;  // the user's cancel, or the model's shutdown
  std::thread thread;
  std::size_t routeCount = 0;
  bool forUser = false;  // the kept bundle going into the user's own folder
};

namespace {

std::uint64_t nextRunId() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}


Kind phaseOf(PipelineStep step) {
  switch (step) {
    case PipelineStep::detecting: return Kind::detecting;
    case PipelineStep::resolving: return Kind::resolving;
    case PipelineStep::probing: return Kind::probing;
    case PipelineStep::downloading: return Kind::downloading;
    case PipelineStep::verifying: return Kind::verifying;
    case PipelineStep::extracting: return Kind::extracting;
    case PipelineStep::quitting: return Kind::quitting;
    case PipelineStep::copying: return Kind::copying;
  }
  return Kind::detecting;
}

// The Applications folder under the name the system shows (the user's own has it too); any
// other folder under its own.
std::string folderArg(const fs::path& folder) {
  if (folder == fs::path("/Applications") || folder == InstallPipeline::userApplicationsDir()) {
    return Figures::applicationsFolderArg();
  }
  return folder.filename().string();
}

// How telling a route's failure is: what the route itself answered beats a lost connection.
int weight(const InstallerModel::RouteFailure& failure) {
  if (const auto& error = failure.error) {
    // The network standing in the way explains whatever else the routes said.
    if (error->as<DownloadError::ProxyAuth>()) return 9;
    if (error->as<DownloadError::WrongClock>()) return 8;
    if (error->as<DownloadError::Untrusted>() || error->as<DownloadError::CertificateDate>()) return 7;
    if (error->as<DownloadError::SignInPage>()) return 6;
    if (error->as<DownloadError::ChecksumMismatch>()) return 4;
    if (error->as<DownloadError::SizeMismatch>()) return 3;
    if (error->as<DownloadError::Http>()) return 2;
    if (error->as<DownloadError::Network>() || error->as<DownloadError::AllMirrorsFailed>()) return 0;
    return 1;
  }
  return failure.userText.key == LKey::errDownload ? 0 : 1;
}

LKey refusalKey(RefusalReason reason) {
  switch (reason) {
    case RefusalReason::notSigned: return LKey::refusedNotSigned;
    case RefusalReason::signatureNotValid: return LKey::refusedSignature;
    case RefusalReason::expired: return LKey::refusedExpired;
    case RefusalReason::olderThanInstaller: return LKey::refusedOlder;
    case RefusalReason::contradictsAnswer: return LKey::refusedContradicts;
  }
  return LKey::refusedSignature;
}

L10nText textOf(const DownloadError& error) {
  if (const auto* size = error.as<DownloadError::SizeMismatch>()) {
    return {LKey::errSize, {Figures::byteCountArg(size->expected), Figures::byteCountArg(size->actual)}};
  }
  if (const auto* space = error.as<DownloadError::DiskFull>()) {
    return {LKey::errDiskFull, {Figures::byteCountArg(space->needed), Figures::byteCountArg(space->free)}};
  }
  if (const auto* clock = error.as<DownloadError::WrongClock>()) {
    return {LKey::errClock, {Figures::dayArg(clock->local), Figures::dayArg(clock->server)}};
  }
  return error.userText();
}

// A proxy's "host:port" as the Keychain takes it: the host, and the port (0 when none).
std::pair<std::string, int> hostAndPort(const std::string& proxy) {
  const std::size_t colon = proxy.rfind(':');
  if (colon == std::string::npos) return {proxy, 0};
  return {proxy.substr(0, colon), std::atoi(proxy.c_str() + colon + 1)};
}

}  // namespace

// The short cause in a route change: "HTTP 404", "no connection".
std::string InstallerModel::causeArg(const RouteFailure& failure) {
  if (const auto& error = failure.error) {
    if (const auto* http = error->as<DownloadError::Http>()) return "HTTP " + std::to_string(http->code);
    if (error->as<DownloadError::SizeMismatch>()) return Figures::keyArg(LKey::causeSize);
    if (error->as<DownloadError::ChecksumMismatch>()) return Figures::keyArg(LKey::causeChecksum);
    if (error->as<DownloadError::WrongClock>()) return Figures::keyArg(LKey::causeClock);
    if (error->as<DownloadError::CertificateDate>()) return Figures::keyArg(LKey::causeCertificateDate);
    if (error->as<DownloadError::SignInPage>()) return Figures::keyArg(LKey::causeSignIn);
    if (const auto* proxy = error->as<DownloadError::ProxyAuth>()) return Figures::keyArg(LKey::errProxyAuth, proxy->proxy);
    if (const auto* untrusted = error->as<DownloadError::Untrusted>()) {
      return Figures::keyArg(LKey::causeUntrusted, untrusted->issuer.empty() ? "?" : untrusted->issuer);
    }
  }
  if (weight(failure) == 0) return Figures::keyArg(LKey::causeNetwork);
  return Figures::keyArg(failure.userText.args.empty() ? failure.userText.key : LKey::errGeneric);
}

std::string InstallerModel::causeText(const RouteFailure& failure) const {
  if (const auto& error = failure.error) {
    if (const auto* size = error->as<DownloadError::SizeMismatch>()) {
      return render({LKey::causeSizeDetail, {Figures::byteCountArg(size->expected), Figures::byteCountArg(size->actual)}});
    }
    if (const auto* checksum = error->as<DownloadError::ChecksumMismatch>()) {
      return render({LKey::causeChecksumDetail, {checksum->expected, checksum->actual}});
    }
    // The network layer's own words are English: they stay in the trace. What the route loop
    // noted says how the route was lost.
    if (const auto* network = error->as<DownloadError::Network>()) {
      if (network->stalledSeconds > 0) {
        return render({LKey::causeNoData, {Figures::wholeNumberArg(network->stalledSeconds)}});
      }
      if (network->keptBytes > 0) {
        const int attempts = std::max(network->attempts, 1);
        const std::string tries = L::tCount(LKey::attemptCount, lang_, static_cast<unsigned long long>(attempts),
                                            {Figures::wholeNumber(attempts, lang_)});
        return render({LKey::causeCut, {Figures::byteCountArg(network->keptBytes), tries}});
      }
      return render({LKey::causeNetwork, {}});
    }
    if (error->as<DownloadError::Http>() || error->isNetworkCause()) {
      return Figures::expand(causeArg(failure), lang_);
    }
    return render(textOf(*error));
  }
  return render(failure.userText);
}

// The failure the window names: the run's own, unless that only says the download failed
// somewhere on the network; then the most telling thing a route said, when one said more.
L10nText InstallerModel::failureOf(const PipelineOutcome& outcome) const {
  if (!outcome.downloadError) return outcome.error.userText;
  const DownloadError& error = *outcome.downloadError;
  if (error.as<DownloadError::Network>() || error.as<DownloadError::AllMirrorsFailed>()) {
    const RouteFailure* best = nullptr;
    for (const RouteFailure& each : routeFailures_) {
      if (weight(each) > 0 && (!best || weight(each) > weight(*best))) best = &each;
    }
    if (best) return best->error ? textOf(*best->error) : best->userText;
  }
  return textOf(error);
}

std::string InstallerModel::failureDetails() const {
  const auto failure = failureText();
  if (!failure) return {};
  std::vector<std::string> lines;
  if (version_) {
    std::string line = "Velmora " + *version_;
    if (!archDisplay_.empty()) line += " \u00B7 " + archDisplay_;
    lines.push_back(line);
  }
  for (const RefusedHost& each : refusedHosts_) {
    lines.push_back(render({LKey::detailsRefused, {each.host, Figures::keyArg(refusalKey(each.reason))}}));
  }
  for (const RouteFailure& each : routeFailures_) {
    const std::string number = Figures::wholeNumberArg(static_cast<int>(each.number));
    lines.push_back(render({LKey::detailsRoute, {number, each.host, causeText(each)}}));
  }
  // The colon the language's own detail lines use: full width in Chinese and Japanese.
  const bool fullWidth = lang_ == Lang::ja || lang_ == Lang::zhCN || lang_ == Lang::zhTW;
  lines.push_back(statusText() + (fullWidth ? "\uFF1A" : ": ") + *failure);
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

void InstallerModel::applyResolved(const ResolvedPackage& package) {
  std::string signature;
  if (const auto& signedRelease = package.signedRelease) {
    signature = " signed=" + (signedRelease->builtIn ? std::string("built-in") : "key:" + signedRelease->keyId) +
                " seq=" + std::to_string(signedRelease->seq);
  }
  if (!package.refusedHosts.empty()) signature += " refused=" + std::to_string(package.refusedHosts.size());
  trace("resolved version=" + package.version + " mirrors=" + std::to_string(package.mirrors.size()) +
        " from=" + package.resolvedFrom + signature);
  refusedHosts_ = package.refusedHosts;
  // A route that hangs before its first byte still shows what it is waiting for.
  if (package.expectedSize) setTotal(package.expectedSize);
  setVersion(package.version);
  setRouteCount(package.mirrors.size());
  const LKey checksum = package.signedRelease ? LKey::checksumSigned
                        : package.sha256      ? LKey::checksumVerified
                                              : LKey::checksumSkipped;
  setChecksumNote(L10nText{checksum, {}});
  setDetail(L10nText{LKey::detailVersion, {package.version, family(package.arch)}});
}

bool InstallerModel::isCurrent(const Run& run) const { return currentRun_ && currentRun_->id == run.id; }

bool InstallerModel::isHeard(const Run& run) const { return isCurrent(run) && !run.stop.stop_requested(); }

void InstallerModel::start() {
  if (phase_.isWorking()) return;
  proxyAsks_ = 0;
  keychainTried_ = false;
  begin();
}

void InstallerModel::begin() {
  // A new run: the choice the last one left is gone.
  if (keptBundle_) cleanupWorkDir();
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
  setVersion(std::nullopt);
  setRouteCount(0);
  setSecondsLeft(std::nullopt);
  routeFailures_.clear();
  lastRoute_.reset();
  refusedHosts_.clear();
  timeLeft_.reset();
  waitingForData_ = false;
  networkWait_.reset();
  proxyAsk_.reset();
  proxyFailure_.reset();

  PipelineOptions options = pipelineOptions_;
  options.keepBundleForChoice = true;
  launch([options](const PipelineSink& sink, stop_token stop) { return InstallPipeline::run(options, sink, stop); },
         false);
}

void InstallerModel::installForUser() {
  if (!keptBundle_ || phase_.isWorking()) return;
  const PipelineOutcome::KeptBundle bundle = *std::exchange(keptBundle_, std::nullopt);
  const fs::path folder = InstallPipeline::userApplicationsDir();
  trace("installing for this user only into " + folder.string());
  setPhase(Kind::copying);
  setDetail(std::nullopt);
  setFraction(0.0);
  setInstalledApp(std::nullopt);
  launch([bundle, folder](const PipelineSink& sink, stop_token stop) {
    return InstallPipeline::placeForUser(bundle, folder, sink, stop);
  }, true);
}

void InstallerModel::quitAndContinue() {
  if (!canQuitAndContinue() || phase_.isWorking()) return;
  const PipelineOutcome::KeptBundle bundle = *std::exchange(keptBundle_, std::nullopt);
  const std::chrono::milliseconds wait = pipelineOptions_.quitWait;
  trace("asking the running Velmora to quit before placing the verified bundle");
  setPhase(Kind::quitting);
  setDetail(std::nullopt);
  setFraction(0.0);
  setInstalledApp(std::nullopt);
  // The bar follows the wait, so that it shows something is going on.
  quitAskedAt_ = Clock::now();
  pulse_.start();
  launch([bundle, wait](const PipelineSink& sink, stop_token stop) {
    return InstallPipeline::placeOnceQuit(bundle, wait, sink, stop);
  }, false);
}

void InstallerModel::launch(std::function<PipelineOutcome(const PipelineSink&, stop_token)> work, bool forUser) {
  auto run = std::make_shared<Run>();
  run->id = nextRunId();
  run->forUser = forUser;
  // Every event takes the queue, so the main thread sees them in the order they happened,
  // whichever thread reported them.
  PipelineSink sink = [this, run](const PipelineEvent& event) {
    calls_.post([this, run, event] { apply(*run, event); });
  };
  try {
    run->thread = std::thread([this, run, sink = std::move(sink), stop = run->stop.get_token(),
                               work = std::move(work)] {
      const PipelineOutcome outcome = work(sink, stop);
      try {
        calls_.post([this, run, outcome] { finish(*run, outcome); });
      } catch (...) {
        // Out of memory at the very end: the run is over, shutdown() still joins it.
      }
    });
  } catch (const std::system_error& error) {
    trace(std::string("run failed: ") + error.what());
    setPhase(InstallPhase::failed(L10nText{LKey::errGeneric, {}}));
    return;
  }
  currentRun_ = run;
  runs_.push_back(std::move(run));
}

// What the saved log tells of a report the window's own trace does not already name; progress
// reports would only crowd the other lines out.
std::optional<std::string> reportLine(const PipelineEvent& event) {
  return std::visit(
      Overloaded{
          [](const StepStarted& started) -> std::optional<std::string> {
            return std::string("step=") + caseName(started.step);
          },
          [](const WorkFolderReady& ready) -> std::optional<std::string> {
            return "work folder " + ready.folder.string();
          },
          [](const RouteStarted& started) -> std::optional<std::string> {
            return "route #" + std::to_string(started.number) + " " + started.route.source + " " +
                   started.route.url.text;
          },
          [](const Verified&) -> std::optional<std::string> { return "verified"; },
          [](const Extracted& extracted) -> std::optional<std::string> {
            return "extracted " + extracted.plan.extractedApp.filename().string() + " for " +
                   extracted.plan.destinationApp.string() +
                   (extracted.plan.needsPrivilege ? " (needs administrator rights)" : "");
          },
          [](const auto&) -> std::optional<std::string> { return std::nullopt; },
      },
      event);
}

void InstallerModel::apply(Run& run, const PipelineEvent& event) {
  if (!isHeard(run)) return;
  if (const std::optional<std::string> line = reportLine(event)) remember(*line);
  std::visit(
      Overloaded{
          [this, &run](const StepStarted& started) {
            switch (started.step) {
              case PipelineStep::detecting:
                return;  // start() said so already
              case PipelineStep::resolving:
              case PipelineStep::probing:
                setPhase(phaseOf(started.step));
                return;
              case PipelineStep::downloading:
                setPhase(Kind::downloading);
                trace("phase=downloading mirrors=" + std::to_string(run.routeCount));
                return;
              case PipelineStep::quitting:
                if (phase_.kind() != Kind::quitting) setPhase(Kind::quitting);
                return;
              case PipelineStep::verifying:
              case PipelineStep::extracting:
              case PipelineStep::copying:
                setPhase(phaseOf(started.step));
                setFraction(0.0);
                return;
            }
          },
          [this](const Detected& detected) {
            setArchDisplay(displayName(detected.detection.arch));
            setArchEvidence(detected.detection.evidence);
            trace("detected arch=" + rawValue(detected.detection.arch));
          },
          [this](const Resolved& resolved) { applyResolved(resolved.package); },
          [this, &run](const Probed& probed) {
            run.routeCount = probed.probe.mirrors.size();
            trace("probed: " + probed.probe.note);
            const auto& millis = probed.probe.fastestMillis;
            setMirrorNote(millis ? L10nText{LKey::routeFastest, {Figures::wholeNumberArg(static_cast<int>(*millis))}}
                                 : L10nText{LKey::routeUnprobed, {}});
          },
          [this](const WorkFolderReady& ready) {
            workDir_ = ready.folder;
            workFolder_ = ready.handle;
          },
          [this](const RouteStarted& started) {
            lastRoute_ = RouteFailure{started.number,
                                      started.route.url.host.empty() ? started.route.source : started.route.url.host};
            setRouteIndex(static_cast<int>(started.number));
            const std::string number = Figures::wholeNumberArg(static_cast<int>(started.number));
            // A route that gives way to the next one is not passed over in silence.
            if (!routeFailures_.empty() && started.number > 1) {
              const RouteFailure& last = routeFailures_.back();
              setDetail(L10nText{LKey::routeSwitch,
                                 {Figures::wholeNumberArg(static_cast<int>(last.number)), causeArg(last), number}});
            } else {
              setDetail(L10nText{LKey::routeLabel, {number}});
            }
            timeLeft_.reset();
            setReceived(0);
            setBytesPerSecond(0.0);
            setSecondsLeft(std::nullopt);
            noteData(0);
          },
          // Instead of a route, the detail line names the file the package comes from.
          [this](const PackageFromFile& from) {
            trace("package from file " + from.file.string());
            setDetail(L10nText{LKey::detailFromFile, {printableText(from.file.filename().string())}});
          },
          [this](const RouteFailed& failed) {
            const std::string& description = failed.error.description;
            trace("mirror #" + std::to_string(failed.number) + " " + failed.route.source + " failed: " +
                  (description.empty() ? "?" : description));
            addRouteFailure({failed.number, failed.route.url.host.empty() ? failed.route.source : failed.route.url.host,
                             failed.downloadError, failed.error.userText});
          },
          [this](const Progress& progress) { applyProgress(progress.progress); },
          [this](const Downloaded& downloaded) { trace("downloaded " + downloaded.file.file.filename().string()); },
          [](const Verified&) {},
          [](const Extracted&) {},
          [this](const SignatureChecked& checked) {
            if (!checked.note) return;
            trace("codesign note: " + *checked.note);
            setDetail(L10nText{LKey::signatureNote, {}});
          },
          [this](const PlacementProgress& placement) { setFraction(placement.fraction); },
          // The bar keeps what the package holds; the phase line says what the run waits for.
          [this](const WaitingForNetwork& waiting) {
            const int seconds = static_cast<int>((waiting.pause.count() + 999) / 1000);
            trace("waiting for the network: try " + std::to_string(waiting.attempt) + " in " + std::to_string(seconds) +
                  " s");
            receivedAtWait_ = received_;
            networkRetryAt_ = Clock::now() + waiting.pause;
            networkWait_ = NetworkWait{waiting.attempt, seconds};
            if (!pulse_.isActive()) pulse_.start();
            notify();
          },
      },
      event);
}

bool InstallerModel::askForProxyLogin(const std::string& proxy, const L10nText& failure) {
  if (!asksForProxyLogin_) return false;
  // A login the Keychain keeps for this proxy is offered before the user is asked.
  if (!keychainTried_) {
    keychainTried_ = true;
    const auto [host, port] = hostAndPort(proxy);
    if (auto kept = http::ProxyKeychain::find(host, port)) {
      trace("proxy " + proxy + ": trying the login the Keychain keeps");
      http::ProxyCredentials::keep(proxy, std::move(*kept));
      begin();
      return true;
    }
  }
  if (proxyAsks_ >= 2) return false;
  ++proxyAsks_;
  trace("proxy " + proxy + " asks for a login" + (proxyAsks_ > 1 ? " (again)" : ""));
  proxyFailure_ = failure;
  proxyAsk_ = ProxyAsk{proxy, proxyAsks_ > 1};
  notify();
  emit proxyLoginWanted();
  return true;
}

void InstallerModel::answerProxyLogin(const std::string& user, const std::string& password, bool keep) {
  if (!proxyAsk_) return;
  const std::string proxy = proxyAsk_->proxy;
  http::ProxyLogin login{user, password};
  if (keep && http::ProxyKeychain::available()) {
    const auto [host, port] = hostAndPort(proxy);
    const bool kept = http::ProxyKeychain::keep(host, port, login);
    trace(std::string("proxy ") + proxy + (kept ? ": login kept in the Keychain" : ": the Keychain did not keep the login"));
  }
  http::ProxyCredentials::keep(proxy, std::move(login));
  trace("proxy " + proxy + ": trying again with the login given");
  begin();
}

bool InstallerModel::canKeepProxyLogin() { return http::ProxyKeychain::available(); }

void InstallerModel::declineProxyLogin() {
  if (!proxyAsk_) return;
  trace("proxy " + proxyAsk_->proxy + ": no login given");
  proxyAsk_.reset();
  http::ProxyCredentials::forgetAll();
  setPhase(InstallPhase::failed(proxyFailure_.value_or(L10nText{LKey::errDownload, {}})));
  emit runEnded();
}

void InstallerModel::finish(Run& run, const PipelineOutcome& outcome) {
  // The thread has posted this as its last act: joining it is at once.
  if (run.thread.joinable()) run.thread.join();
  std::erase_if(runs_, [&run](const std::shared_ptr<Run>& each) { return each.get() == &run; });
  const bool current = isCurrent(run);
  std::optional<std::string> refusedBy;  // the proxy that wants a login
  L10nText proxyFailure;
  switch (outcome.kind) {
    case PipelineOutcome::Kind::installed:
      // The application is in place: a cancel that came too late to stop the placement does
      // not make that untrue. Only a newer run owns the model now.
      if (current && outcome.plan) {
        const InstallPlan& plan = *outcome.plan;
        trace(plan.needsPrivilege ? "extracted+privileged, installing" : "extracted+unprivileged, installing");
        setInstalledApp(plan.destinationApp);
        setFraction(1.0);
        // The folder the application went into, e.g. "Applications".
        setDetail(run.forUser ? L10nText{LKey::detailInstalledForUser, {folderArg(plan.destinationApp.parent_path())}}
                              : L10nText{LKey::detailInstalled, {folderArg(plan.destinationApp.parent_path())}});
        setPhase(Kind::done);
        // The product was asked to quit for this: it comes back, as the user had it.
        if (outcome.productQuit) {
          trace("opening Velmora again");
          openInstalledApp();
        }
      }
      break;
    case PipelineOutcome::Kind::failed:
      // The installation's own failures speak through the window alone.
      if (!outcome.installationError) trace("run failed: " + outcome.error.description);
      // The user's cancel wins over whatever the interrupted step ran into on its way down.
      if (current && !run.stop.stop_requested()) {
        const L10nText failure = failureOf(outcome);
        // The route the run ended on has its line in the details too (a size or digest that
        // did not match on the last route is the run's failure, not a route's).
        const bool listed = std::any_of(routeFailures_.begin(), routeFailures_.end(), [this](const RouteFailure& each) {
          return lastRoute_ && each.number == lastRoute_->number;
        });
        if (outcome.downloadError && lastRoute_ && !listed) {
          routeFailures_.push_back({lastRoute_->number, lastRoute_->host, outcome.downloadError, outcome.error.userText});
        }
        const auto* proxy = outcome.downloadError ? outcome.downloadError->as<DownloadError::ProxyAuth>() : nullptr;
        if (proxy && asksForProxyLogin_) {
          refusedBy = proxy->proxy;
          proxyFailure = failure;
          break;
        }
        setPhase(InstallPhase::failed(failure));
        break;
      }
      [[fallthrough]];
    case PipelineOutcome::Kind::cancelled:
    case PipelineOutcome::Kind::probed:
      if (current && !phase_.isFinal()) {
        setPhase(Kind::cancelled);
        setDetail(L10nText{LKey::detailCancelled, {}});
      }
      break;
  }
  remember("run ended: " + std::string(caseName(outcome.step)) + " " +
           (outcome.kind == PipelineOutcome::Kind::installed   ? "installed"
            : outcome.kind == PipelineOutcome::Kind::cancelled ? "cancelled"
            : outcome.kind == PipelineOutcome::Kind::probed    ? "probed"
                                                               : "failed: " + outcome.error.description));
  if (const auto& kept = outcome.keptBundle) {
    trace(kept->reason == PipelineOutcome::KeptBundle::Reason::productRunning
              ? "Velmora is running; the verified bundle waits for the user's choice"
              : "administrator rights not given; the verified bundle waits for the user's choice");
    if (current && !run.stop.stop_requested()) {
      keptBundle_ = kept;
      notify();
    } else if (kept->folder) {
      kept->folder->remove();
    }
  }
  if (current && !keptBundle_) cleanupWorkDir();
  // The user's answer, or the Keychain's, starts the run again.
  if (refusedBy && askForProxyLogin(*refusedBy, proxyFailure)) return;
  if (refusedBy) setPhase(InstallPhase::failed(proxyFailure));
  // A login the user gave lasts as long as the run it was given for.
  if (current) http::ProxyCredentials::forgetAll();
  emit runEnded();
}

void InstallerModel::cancel() {
  if (currentRun_) currentRun_->stop.request_stop();
  proxyAsk_.reset();
  http::ProxyCredentials::forgetAll();
  setPhase(Kind::cancelled);
  setDetail(L10nText{LKey::detailCancelled, {}});
  cleanupWorkDir();
}

// At once, unless a step must keep the folder (the administrator's copy reads from it): then as
// soon as that step has ended.
void InstallerModel::cleanupWorkDir() {
  // The kept bundle lives in the work folder: it goes with it.
  if (keptBundle_) {
    if (keptBundle_->folder && keptBundle_->folder != workFolder_) keptBundle_->folder->remove();
    keptBundle_.reset();
  }
  if (!workDir_) return;
  if (workFolder_) {
    workFolder_->remove();
  } else {
    removeTree(*workDir_);
  }
  workDir_.reset();
  workFolder_.reset();
}

void InstallerModel::shutdown() {
  for (const auto& run : runs_) run->stop.request_stop();
  for (const auto& run : runs_) {
    if (run->thread.joinable()) run->thread.join();
  }
  runs_.clear();
  // What the runs still had to say would reach a model that is going away.
  calls_.discardPending();
  cleanupWorkDir();
}

}  // namespace velmora
