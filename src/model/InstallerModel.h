#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "host/HostArch.h"
#include "install/InstallPlan.h"
#include "l10n/L10nText.h"
#include "l10n/Lang.h"
#include "model/InstallPhase.h"
#include "model/QueuedCalls.h"

namespace velmora {

class Downloader;
struct DownloadProgress;
struct DownloadedFile;
struct ResolvedPackage;
namespace MirrorProbe {
struct Result;
}

// Everything the installer window shows, and the install run that changes it. Lives on the
// main thread: it is created, read, written and driven there. Every assignment of an
// observable field emits changed() once, also when the value stays the same; texts are kept
// as keys with arguments and rendered in the current language on each read.
class InstallerModel : public QObject {
  Q_OBJECT

 public:
  // The language comes from the stored choice, then the system's preferred languages, then
  // English. Nothing is started.
  explicit InstallerModel(QObject* parent = nullptr);
  // Cancels a run in progress and waits (running the event loop) until it has wound down.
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

  // Applies one download report: the received count, the total when the report has one, the
  // speed and the fraction (received / total, at most 1; 0 without a positive total).
  void applyProgress(const DownloadProgress& progress);

  // The user's actions.
  void start();           // Install: begins a run unless one is going on
  void cancel();          // stops the run, ends in cancelled, removes the work directory
  void cleanupWorkDir();  // removes the run's work directory, if any
  void retry();           // cleanupWorkDir(), phase idle, start()
  void revealInFinder();  // shows the installed application in the file manager
  void openInstalledApp();

  // Fixed states for the offscreen snapshots.
  void debugFillBusy();
  void debugFillDone();

  // The current run's work directory, from its creation until it is removed.
  const std::optional<std::filesystem::path>& workDir() const { return workDir_; }
  // The downloader of the current or last route.
  const std::shared_ptr<Downloader>& downloader() const { return downloader_; }
  // True from start() until that run's task has wound down, also after a cancel.
  bool isRunning() const { return runsInFlight_ > 0; }

 signals:
  void changed();
  // A run's task has ended (after its last change to the model).
  void runEnded();

 private:
  struct Run;  // one run's identity and cancellation

  QCoro::Task<> run(std::shared_ptr<Run> run);
  QCoro::Task<DownloadedFile> downloadWithFallback(std::shared_ptr<Run> run, const ResolvedPackage& pkg,
                                                   const MirrorProbe::Result& probe,
                                                   const std::filesystem::path& workDir);
  QCoro::Task<InstallPlan> extract(std::shared_ptr<Run> run, const std::filesystem::path& archive,
                                   const std::filesystem::path& workDir, HostArch arch);
  static void verify(const std::filesystem::path& file, const std::string& actualSHA256,
                     const ResolvedPackage& expected);
  void finishRun(const Run& run, std::exception_ptr error);
  bool isCurrent(const Run& run) const;
  void trace(const std::string& message) const;
  void notify();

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

  std::shared_ptr<Downloader> downloader_;
  std::shared_ptr<Run> currentRun_;
  std::optional<QCoro::Task<>> task_;
  std::optional<std::filesystem::path> workDir_;
  int runsInFlight_ = 0;
};

}  // namespace velmora
