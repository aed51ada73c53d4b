#include "model/InstallerModel.h"

#include <algorithm>
#include <cstdio>

#include "l10n/L.h"
#include "model/LanguagePreference.h"
#include "model/Workspace.h"
#include "platform/ByteCount.h"
#include "platform/Trace.h"

namespace velmora {

using Kind = InstallPhase::Kind;

InstallerModel::InstallerModel(QObject* parent)
    : QObject(parent),
      lang_(LanguagePreference::choose(LanguagePreference::stored(), LanguagePreference::systemPreferred())) {}

// Normally the owner has shut the model down already; a run's thread must not outlive it.
InstallerModel::~InstallerModel() { shutdown(); }

void InstallerModel::notify() { emit changed(); }

void InstallerModel::setPhase(InstallPhase phase) {
  phase_ = std::move(phase);
  notify();
}
void InstallerModel::setDetail(std::optional<L10nText> detail) {
  detail_ = std::move(detail);
  notify();
}
void InstallerModel::setFraction(double fraction) {
  fraction_ = fraction;
  notify();
}
void InstallerModel::setReceived(std::int64_t received) {
  received_ = received;
  notify();
}
void InstallerModel::setTotal(std::optional<std::int64_t> total) {
  total_ = total;
  notify();
}
void InstallerModel::setBytesPerSecond(double bytesPerSecond) {
  bytesPerSecond_ = bytesPerSecond;
  notify();
}
void InstallerModel::setArchDisplay(std::string archDisplay) {
  archDisplay_ = std::move(archDisplay);
  notify();
}
void InstallerModel::setArchEvidence(std::string archEvidence) {
  archEvidence_ = std::move(archEvidence);
  notify();
}
void InstallerModel::setInstalledApp(std::optional<std::filesystem::path> installedApp) {
  installedApp_ = std::move(installedApp);
  notify();
}
void InstallerModel::setMirrorNote(std::optional<L10nText> mirrorNote) {
  mirrorNote_ = std::move(mirrorNote);
  notify();
}
void InstallerModel::setChecksumNote(std::optional<L10nText> checksumNote) {
  checksumNote_ = std::move(checksumNote);
  notify();
}
void InstallerModel::setRouteIndex(std::optional<int> routeIndex) {
  routeIndex_ = routeIndex;
  notify();
}
void InstallerModel::assignLang(Lang lang) {
  lang_ = lang;
  notify();
}

void InstallerModel::setLang(Lang lang) {
  if (lang == lang_) return;
  assignLang(lang);
  LanguagePreference::store(lang);
  if (onLangChange) onLangChange(lang);
}

std::string InstallerModel::render(const L10nText& text) const { return L::t(text.key, lang_, text.args); }

std::string InstallerModel::statusText() const { return L::t(phase_.statusKey(), lang_); }

bool InstallerModel::progressIsIndeterminate() const {
  switch (phase_.kind()) {
    case Kind::detecting:
    case Kind::resolving:
    case Kind::probing:
    case Kind::verifying:
    case Kind::extracting:
    case Kind::copying:
      return true;
    case Kind::downloading:
      return !total_.has_value();
    case Kind::idle:
    case Kind::done:
    case Kind::cancelled:
    case Kind::failed:
      return false;
  }
  return false;
}

std::string InstallerModel::archText() const {
  if (archDisplay_.empty()) return "\u2014";
  return render({LKey::archDetected, {archDisplay_}});
}

std::optional<std::string> InstallerModel::detailText() const {
  if (!detail_) return std::nullopt;
  return render(*detail_);
}

std::optional<std::string> InstallerModel::failureText() const {
  if (!phase_.failure()) return std::nullopt;
  return render(*phase_.failure());
}

std::optional<std::string> InstallerModel::mirrorNoteText() const {
  if (!mirrorNote_) return std::nullopt;
  return render(*mirrorNote_);
}

std::string InstallerModel::checksumNoteText() const {
  return checksumNote_ ? render(*checksumNote_) : std::string();
}

std::string InstallerModel::sizeText() const {
  if (phase_.kind() != Kind::downloading && phase_.kind() != Kind::verifying) return {};
  std::string text = formatByteCount(received_);
  if (total_ && *total_ >= 1) text += " / " + formatByteCount(*total_);
  return text;
}

std::string InstallerModel::speedText() const {
  if (phase_.kind() != Kind::downloading || !(bytesPerSecond_ > 1.0)) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%.1f MB/s", bytesPerSecond_ / 1048576.0);
  return text;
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

void InstallerModel::retry() {
  cleanupWorkDir();
  setPhase(Kind::idle);
  start();
}

void InstallerModel::revealInFinder() {
  if (installedApp_) Workspace::revealInFileManager(*installedApp_);
}

void InstallerModel::openInstalledApp() {
  if (installedApp_) Workspace::openApplication(*installedApp_);
}

void InstallerModel::debugFillBusy() {
  setArchDisplay("Apple Silicon (arm64)");
  setArchEvidence("sysctl.proc_translated=0\uFF0Cuname -m=arm64");
  setPhase(Kind::downloading);
  setDetail(L10nText{LKey::routeLabel, {"1"}});
  setChecksumNote(L10nText{LKey::checksumVerified, {}});
  setMirrorNote(L10nText{LKey::routeFastest, {"792"}});
  setFraction(0.427);
  setReceived(36238238);
  setTotal(84830116);
  setBytesPerSecond(2097152.0);
}

void InstallerModel::debugFillDone() {
  setArchDisplay("Apple Silicon (arm64)");
  setPhase(Kind::done);
  setFraction(1.0);
  setInstalledApp(std::filesystem::path("/Applications/Velmora.app"));
  // The detail names the folder the application went into.
  setDetail(L10nText{LKey::detailInstalled, {"Applications"}});
}

void InstallerModel::trace(const std::string& message) const {
  if (const auto path = Trace::environmentPath("VELMORA_LOG")) Trace::log(message, path);
}

}  // namespace velmora
