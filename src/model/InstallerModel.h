#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "l10n/L10nText.h"
#include "l10n/Lang.h"
#include "model/InstallPhase.h"
#include "model/QueuedCalls.h"
#include "model/TimeLeftEstimate.h"
#include "pipeline/InstallPipeline.h"
#include "pipeline/PipelineEvent.h"

namespace velmora {

struct PipelineOutcome;
class WorkFolder;

// Everything the installer window shows, and the user's actions on it. Lives on the main
// thread: it is created, read, written and driven there. Every assignment of an observable
// field emits changed() once, also when the value stays the same; texts are kept as keys with
// arguments and rendered in the current language on each read. An install run is the install
// pipeline on a worker thread of its own; its events come back to the main thread in order and
// become these fields.
class InstallerModel : public QObject {
  Q_OBJECT

 public:
  // The language comes from the stored choice, then the system's preferred languages, then
  // English. Nothing is started.
  explicit InstallerModel(QObject* parent = nullptr);
  // Stops every run and waits for it (see shutdown()).
  ~InstallerModel() override;

  // Observable fields.
  const InstallPhase& phase() const { return phase_; }
  const std::optional<L10nText>& detail() const { return detail_; }
  double fraction() const { return fraction_; }
  std::int64_t received() const { return received_; }
  const std::optional<std::int64_t>& total() const { return total_; }
  double bytesPerSecond() const { return bytesPerSecond_; }
  const std::string& archDisplay() const { return archDisplay_; }
  const std::string& archEvidence() const { return archEvidence_; }
  const std::optional<std::filesystem::path>& installedApp() const { return installedApp_; }
  const std::optional<L10nText>& mirrorNote() const { return mirrorNote_; }
  const std::optional<L10nText>& checksumNote() const { return checksumNote_; }
  const std::optional<int>& routeIndex() const { return routeIndex_; }
  Lang lang() const { return lang_; }
  // The version being installed, once known.
  const std::optional<std::string>& version() const { return version_; }
  // How many routes the release named: with fewer than two there is nothing to choose.
  std::size_t routeCount() const { return routeCount_; }
  // The time the download still needs, in seconds, as shown (rounded and held steady).
  const std::optional<int>& secondsLeft() const { return secondsLeft_; }
  // No byte has arrived for a few seconds.
  bool waitingForData() const { return waitingForData_; }
  // Every route was lost to the network and the run waits before taking them again: which try
  // comes next and the pause before it, until bytes flow again.
  struct NetworkWait {
    int attempt = 0;
    int seconds = 0;
    bool operator==(const NetworkWait&) const = default;
  };
  const std::optional<NetworkWait>& networkWait() const { return networkWait_; }

  // A proxy asked for a login the run did not have: the window asks the user once, and once
  // more after a login the proxy refused (`again`); Cancel, or a third refusal, ends the run
  // with the failure that names the proxy.
  struct ProxyAsk {
    std::string proxy;  // "host:port"
    bool again = false;
    bool operator==(const ProxyAsk&) const = default;
  };
  const std::optional<ProxyAsk>& proxyAsk() const { return proxyAsk_; }
  // Only a model with someone to answer asks (the window says so); otherwise the refusal is the
  // run's failure at once.
  void setAsksForProxyLogin(bool asks) { asksForProxyLogin_ = asks; }
  // The user's answer: the login is kept for that proxy alone, in memory, until the run ends
  // (and in the Keychain too when `keep` and there is one), and the run starts again.
  void answerProxyLogin(const std::string& user, const std::string& password, bool keep);
  void declineProxyLogin();
  // Whether the sheet may offer to keep the login in the Keychain (macOS only).
  static bool canKeepProxyLogin();

  // One failed route, as the window tells it.
  struct RouteFailure {
    std::size_t number = 0;
    std::string host;
    std::optional<DownloadError> error;  // when it was a download error
    L10nText userText;                   // the error's own text otherwise
  };
  const std::vector<RouteFailure>& routeFailures() const { return routeFailures_; }
  // The hosts whose answers the run did not take (a build that pins the maker's keys only).
  const std::vector<RefusedHost>& refusedHosts() const { return refusedHosts_; }

  void setPhase(InstallPhase phase);
  void setDetail(std::optional<L10nText> detail);
  void setFraction(double fraction);
  void setReceived(std::int64_t received);
  void setTotal(std::optional<std::int64_t> total);
  void setBytesPerSecond(double bytesPerSecond);
  void setArchDisplay(std::string archDisplay);
  void setArchEvidence(std::string archEvidence);
  void setInstalledApp(std::optional<std::filesystem::path> installedApp);
  void setMirrorNote(std::optional<L10nText> mirrorNote);
  void setChecksumNote(std::optional<L10nText> checksumNote);
  void setRouteIndex(std::optional<int> routeIndex);
  void setVersion(std::optional<std::string> version);
  void setRouteCount(std::size_t count);
  void setSecondsLeft(std::optional<int> seconds);
  void setWaitingForData(bool waiting);
  void addRouteFailure(RouteFailure failure);
  // The package the run will install: its version and routes, what vouches for its bytes, and
  // the hosts refused on the way to it.
  void applyResolved(const ResolvedPackage& package);
  // Assigns the language without storing it as the user's choice (the snapshots use this).
  void assignLang(Lang lang);

  // The user picked a language: assigned, stored as the choice, and onLangChange is called.
  // Picking the current language does nothing at all.
  void setLang(Lang lang);
  std::function<void(Lang)> onLangChange;

  // Display texts, computed at each read in the current language.
  std::string render(const L10nText& text) const;
  std::string statusText() const;  // the phase line
  bool progressIsIndeterminate() const;
  std::string archText() const;
  std::optional<std::string> detailText() const;
  std::optional<std::string> failureText() const;
  std::optional<std::string> mirrorNoteText() const;
  std::string checksumNoteText() const;
  std::string sizeText() const;
  std::string speedText() const;
  // What happened, host by refused host and route by route, and how the run ended: for the
  // failure's details and for support. Empty outside the failed phase.
  std::string failureDetails() const;

  // Applies one download report: the received count, the total when the report has one, the
  // speed and the fraction (received / total, at most 1; 0 without a positive total). A report
  // without new bytes leaves the speed to fall on its own (see waitingForData()).
  void applyProgress(const DownloadProgress& progress);

  // What every later run is started with (a package file, say); the defaults otherwise.
  void setPipelineOptions(PipelineOptions options) { pipelineOptions_ = std::move(options); }

  // The user's actions.
  void start();           // Install: begins a run unless one is going on
  void cancel();          // stops the run, ends in cancelled, removes the work directory
  void cleanupWorkDir();  // removes the run's work directory, if any
  void retry();           // cleanupWorkDir(), phase idle, start()
  void revealInFinder();  // shows the installed application in the file manager
  void openInstalledApp();
  // The run could not get administrator rights for the Applications folder, and kept its
  // verified bundle: it can go into the user's own Applications folder instead.
  bool canInstallForUser() const {
    return keptBundle_ && keptBundle_->reason == PipelineOutcome::KeptBundle::Reason::withoutRights;
  }
  // Places the kept bundle into InstallPipeline::userApplicationsDir(), without asking for any
  // rights and without downloading again; the run ends in done or failed like any other.
  void installForUser();
  // The run found the product running, and kept its verified bundle: the product can be asked
  // to quit and the bundle placed once it has.
  bool canQuitAndContinue() const {
    return keptBundle_ && keptBundle_->reason == PipelineOutcome::KeptBundle::Reason::productRunning;
  }
  // Asks the running product to quit (waiting up to the options' quitWait, in the quitting
  // phase, whose progress is the time waited) and then places the kept bundle, without
  // downloading again; the run ends in done (the product opened again) or failed like any other.
  void quitAndContinue();

  // The run's trace as it happened (what trace() writes and what the pipeline reported), the
  // latest kLogLines lines, each with its time stamp.
  static constexpr std::size_t kLogLines = 2000;
  const std::deque<std::string>& logLines() const { return logLines_; }
  // What "Save Log…" writes: the installer's version, architecture and language, the proxies
  // in force, the failure's details and the trace, with credentials and query values masked.
  std::string logText() const;
  // Writes logText() to `file`, created anew for this user alone (0600), never through a link: a
  // regular file of that name is replaced, anything else refused. Empty on success, else why not.
  std::string saveLog(const std::filesystem::path& file) const;

  // Fixed states for the offscreen snapshots.
  void debugFillBusy();
  void debugFillDone();
  // A download that failed on both routes, with what each said.
  void debugFillFailed();
  // A placement that did not get administrator rights, with the offer to install for the user
  // alone (there is no bundle behind it: the offer is for the picture only).
  void debugFillWithoutRights();
  // The product running where it goes, with the offer to quit it and continue (no bundle behind
  // it either), and the wait for it to quit.
  void debugFillRunning();
  void debugFillQuitting();
  // The sheet that asks for a proxy's login, over a run that resolves.
  void debugFillProxyAsk();

  // The current run's work directory, from its creation until it is removed.
  const std::optional<std::filesystem::path>& workDir() const { return workDir_; }
  // True from start() until that run's thread has wound down, also after a cancel.
  bool isRunning() const { return !runs_.empty(); }

  // Asks every run to stop and blocks until each has ended (every step observes the stop, so
  // that is short; an administrator's copy that cannot be stopped is waited for). Whatever a
  // run had still to report is dropped. Runs no event loop; call it before the model's owner
  // starts to go away.
  void shutdown();

 signals:
  void changed();
  // A run has ended (after its last change to the model).
  void runEnded();
  // proxyAsk() has a question for the user.
  void proxyLoginWanted();

 private:
  struct Run;  // one run's identity, stop and thread

  void apply(Run& run, const PipelineEvent& event);
  void finish(Run& run, const PipelineOutcome& outcome);
  bool isCurrent(const Run& run) const;
  // Events of a run the user has cancelled, or that a newer run has replaced, change nothing.
  bool isHeard(const Run& run) const;
  void trace(const std::string& message) const;
  // Kept for the saved log only.
  void remember(const std::string& message) const;
  // A run from the start, keeping what the user answered so far.
  void begin();
  // The run ended on a proxy's refusal: true when the user is asked (or the Keychain answers).
  bool askForProxyLogin(const std::string& proxy, const L10nText& failure);
  // Starts `work` on a thread of its own as the current run.
  void launch(std::function<PipelineOutcome(const PipelineSink&, stop_token)> work, bool forUser);
  void notify();
  // The download's clock: the speed falls and the wait shows while no byte arrives.
  void tick();
  void noteData(std::int64_t received);
  void estimateTimeLeft();
  L10nText failureOf(const PipelineOutcome& outcome) const;
  static std::string causeArg(const RouteFailure& failure);
  std::string causeText(const RouteFailure& failure) const;

  // Every hand-over from the run's worker threads to the main thread, in order; first, so it
  // goes last.
  QueuedCalls calls_;
  InstallPhase phase_;
  std::optional<L10nText> detail_;
  double fraction_ = 0.0;
  std::int64_t received_ = 0;
  std::optional<std::int64_t> total_;
  double bytesPerSecond_ = 0.0;
  std::string archDisplay_;
  std::string archEvidence_;
  std::optional<std::filesystem::path> installedApp_;
  std::optional<L10nText> mirrorNote_;
  std::optional<L10nText> checksumNote_;
  std::optional<int> routeIndex_;
  Lang lang_;
  std::optional<std::string> version_;
  std::size_t routeCount_ = 0;
  std::optional<int> secondsLeft_;
  bool waitingForData_ = false;
  std::optional<NetworkWait> networkWait_;
  std::int64_t receivedAtWait_ = 0;
  std::optional<ProxyAsk> proxyAsk_;
  std::optional<L10nText> proxyFailure_;  // what the run ends with when the user declines
  bool asksForProxyLogin_ = false;
  int proxyAsks_ = 0;             // in this run, since the user pressed Install
  bool keychainTried_ = false;    // its login was offered to the proxy in this run
  std::vector<RouteFailure> routeFailures_;
  std::optional<RouteFailure> lastRoute_;  // the route being downloaded, without a failure yet
  std::vector<RefusedHost> refusedHosts_;

  using Clock = TimeLeftEstimate::Clock;
  Clock::time_point networkRetryAt_{};  // when the waiting run takes the routes again
  QTimer pulse_;
  Clock::time_point lastDataAt_{};
  double speedAtLastData_ = 0.0;
  TimeLeftEstimate timeLeft_;
  Clock::time_point quitAskedAt_{};

  PipelineOptions pipelineOptions_;
  std::shared_ptr<Run> currentRun_;
  std::vector<std::shared_ptr<Run>> runs_;  // every run whose thread has not been joined
  std::optional<std::filesystem::path> workDir_;
  std::shared_ptr<WorkFolder> workFolder_;  // the run's handle on workDir_
  // The bundle a run without administrator rights left in workDir_, until the user chooses.
  std::optional<PipelineOutcome::KeptBundle> keptBundle_;
  mutable std::deque<std::string> logLines_;
};

}  // namespace velmora
