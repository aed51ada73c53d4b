/*
 * Keeps the state the installer window shows and turns it into text in the current language. The
 * setters store one value each and emit changed(), while the text methods build their strings on
 * request, so a language switch needs no stored text rewritten. Download reports enter through
 * applyProgress(), which updates the figures and starts a timer. Its tick() takes over when
 * reports stop coming: it lets the speed fall, marks the wait for data and moves the bar while a
 * running product is asked to quit. Trace messages are kept in a bounded list from which logText()
 * builds the log.
 */
#include "model/InstallerModel.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "l10n/L.h"
#include "model/Figures.h"
#include "model/LanguagePreference.h"
#include "model/Workspace.h"
#include "platform/PrivateFile.h"
#include "platform/Trace.h"
#include "platform/Url.h"

namespace velmora {

using Kind = InstallPhase::Kind;
using namespace std::chrono_literals;

namespace {

// Without a byte for this long the speed starts to fall, halving every quarter second; a little
// later the detail line says that the download waits for data.
constexpr double kSlowdownAfterSeconds = 1.0;
// A pause of 1.5 s is 0.5 s past the start of the fall, two half-lives, and leaves a quarter of
// the speed.
constexpr double kSpeedHalfLifeSeconds = 0.25;
constexpr double kWaitingAfterSeconds = 3.0;
constexpr auto kPulse = 250ms;

constexpr const char* kSeparator = " \u00B7 ";

// Negative when `from` is the later point; statusText() can meet this once the retry time has
// passed, and clamps it.
double secondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The details that detailText() puts the version in front of.
bool showsVersion(LKey key) {
  return key == LKey::routeLabel || key == LKey::routeSwitch || key == LKey::detailInstalled || key == LKey::detailInstalledForUser ||
         key == LKey::signatureNote || key == LKey::detailFromFile;
}

}  // namespace

// The timer is set up but not started here; noteData() starts it when a download reports bytes.
InstallerModel::InstallerModel(QObject* parent)
    : QObject(parent),
      lang_(LanguagePreference::choose(LanguagePreference::stored(), LanguagePreference::systemPreferred())) {
  pulse_.setInterval(kPulse);
  connect(&pulse_, &QTimer::timeout, this, &InstallerModel::tick);
}

// Normally the owner has shut the model down already; a run's thread must not outlive it.
InstallerModel::~InstallerModel() { shutdown(); }

// Code that writes a field without its setter has to call this itself or let a later setter do it.
void InstallerModel::notify() { emit changed(); }

// Like the setters below, this signals even when the value is unchanged. A directly connected slot
// runs before the call returns and sees only the fields set so far, so the order of several
// setters matters.
void InstallerModel::setPhase(InstallPhase phase) {
  phase_ = std::move(phase);
  notify();
}
void InstallerModel::setDetail(std::optional<L10nText> detail) {
  detail_ = std::move(detail);
  notify();
}
// Expected from 0 to 1; statusText() multiplies it by 100.
void InstallerModel::setFraction(double fraction) {
  fraction_ = fraction;
  notify();
}
void InstallerModel::setReceived(std::int64_t received) {
  received_ = received;
  notify();
}
// Nothing means the size is unknown, which makes the download's bar indeterminate.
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
void InstallerModel::setVersion(std::optional<std::string> version) {
  version_ = std::move(version);
  notify();
}
void InstallerModel::setRouteCount(std::size_t count) {
  routeCount_ = count;
  notify();
}
void InstallerModel::setSecondsLeft(std::optional<int> seconds) {
  secondsLeft_ = seconds;
  notify();
}
void InstallerModel::setWaitingForData(bool waiting) {
  waitingForData_ = waiting;
  notify();
}
void InstallerModel::addRouteFailure(RouteFailure failure) {
  routeFailures_.push_back(std::move(failure));
  notify();
}
// Changes the language for display only, without storing the choice or calling onLangChange.
void InstallerModel::assignLang(Lang lang) {
  lang_ = lang;
  notify();
}

// Choosing the current language again neither writes the preference nor calls back. Otherwise the
// window is told first, then the choice is stored, then the callback runs if one is set.
void InstallerModel::setLang(Lang lang) {
  if (lang == lang_) return;
  assignLang(lang);
  LanguagePreference::store(lang);
  if (onLangChange) onLangChange(lang);
}

// Figure arguments hold raw values until here, where they are written out in the current language.
std::string InstallerModel::render(const L10nText& text) const {
  std::vector<std::string> args;
  for (const std::string& arg : text.args) args.push_back(Figures::expand(arg, lang_));
  // Two sizes that read the same although they differ: every byte tells them apart.
  std::int64_t first = 0, second = 0;
  // For example, 40,000,000 and 40,000,001 bytes both read "40.0 MB" in English. The raw values
  // are compared too, so that two equal sizes keep the short form.
  if (args.size() == 2 && args[0] == args[1] && Figures::isByteCountArg(text.args[0], &first) &&
      Figures::isByteCountArg(text.args[1], &second) && first != second) {
    args = {Figures::exactByteCount(first, lang_), Figures::exactByteCount(second, lang_)};
  }
  return L::t(text.key, lang_, args);
}

std::string InstallerModel::statusText() const {
  if (phase_.kind() == Kind::downloading && networkWait_) {
    // Counted down while the pause lasts; the try itself may take a moment more.
    const double left = secondsBetween(Clock::now(), networkRetryAt_);
    // Rounded up, so 4.2 s left reads 5, and held at 1 once the retry time has passed.
    const int seconds = std::max(1, static_cast<int>(std::ceil(left)));
    return L::t(LKey::statusWaitingNetwork, lang_, {Figures::wholeNumber(seconds, lang_)});
  }
  std::string text = L::t(phase_.statusKey(), lang_);
  // While the download waits for data, a percentage and a time left would suggest progress, so the
  // bare phase text stands alone.
  if (phase_.kind() != Kind::downloading || waitingForData_) return text;
  // The cast cuts off rather than rounds: 0.999 reads 99%, and 100% appears only when the fraction
  // reaches 1.
  if (total_ && *total_ > 0) text += kSeparator + Figures::percent(static_cast<int>(fraction_ * 100.0), lang_);
  if (secondsLeft_) {
    const int seconds = *secondsLeft_;
    // Whole minutes are what the estimate rounds to from two minutes on; 90 s stays 90 s.
    const bool minutes = seconds >= 120;
    // 119 stays 119 seconds and 120 becomes 2 minutes; the division drops any rest, so 150 also
    // gives 2.
    const int count = minutes ? seconds / 60 : seconds;
    // The count goes in twice: as a number for tCount() and as a figure in the language's own
    // digits.
    text += kSeparator + L::tCount(minutes ? LKey::etaMinutes : LKey::etaSeconds, lang_,
                                   static_cast<unsigned long long>(count), {Figures::wholeNumber(count, lang_)});
  }
  return text;
}

bool InstallerModel::progressIsIndeterminate() const {
  switch (phase_.kind()) {
    case Kind::detecting:
    case Kind::resolving:
    case Kind::probing:
    case Kind::verifying:
    case Kind::extracting:
    case Kind::copying:
      return true;
    case Kind::quitting:
      return false;  // the bar is the time waited
    case Kind::downloading:
      // Without a total there is no share to draw.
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
  std::string text = render(*detail_);
  if (phase_.kind() == Kind::downloading && waitingForData_) {
    // Replaces the stored detail for display only; detail_ itself stays, so the former text
    // returns as soon as bytes arrive.
    text = render({LKey::detailWaiting, {}});
    if (routeIndex_) text = render({LKey::routeLabel, {Figures::wholeNumberArg(*routeIndex_)}}) + kSeparator + text;
  }
  // The version being installed stays in sight through the download and after it.
  const bool ended = phase_.kind() == Kind::failed || phase_.kind() == Kind::cancelled;
  // Tests the key of the stored detail, not of the waiting text that may have replaced it. A
  // route's detail thus keeps its version in front during a wait: version, route, waiting.
  if (version_ && !ended && showsVersion(detail_->key)) text = render({LKey::versionLabel, {*version_}}) + kSeparator + text;
  return text;
}

std::optional<std::string> InstallerModel::failureText() const {
  if (!phase_.failure()) return std::nullopt;
  return render(*phase_.failure());
}

// Only while downloading, and only when there was a choice of routes.
std::optional<std::string> InstallerModel::mirrorNoteText() const {
  if (!mirrorNote_ || phase_.kind() != Kind::downloading || routeCount_ < 2) return std::nullopt;
  return render(*mirrorNote_);
}

std::string InstallerModel::checksumNoteText() const {
  return checksumNote_ ? render(*checksumNote_) : std::string();
}

std::string InstallerModel::sizeText() const {
  if (phase_.kind() != Kind::downloading && phase_.kind() != Kind::verifying) return {};
  std::string text = Figures::byteCount(received_, lang_);
  // A total of zero is left out like an unknown one.
  if (total_ && *total_ >= 1) text += " / " + Figures::byteCount(*total_, lang_);
  return text;
}

// While the download waits for data the speed stays in sight as it falls to zero.
std::string InstallerModel::speedText() const {
  if (phase_.kind() != Kind::downloading || !(bytesPerSecond_ > 1.0 || waitingForData_)) return {};
  return render({LKey::speedFigure, {Figures::speed(bytesPerSecond_, lang_)}});
}

// Takes one report of the downloader. The total is stored before noteData() runs, because the time
// estimate reads it from there.
void InstallerModel::applyProgress(const DownloadProgress& progress) {
  // Has to be worked out before setReceived() overwrites the old count. The first report counts as
  // new even if its count equals the stored one, so that the estimate gets a first reading.
  const bool newBytes = progress.received != received_ || !timeLeft_.hasReadings();
  // The network is back once the package grows past what it held when the wait began.
  if (networkWait_ && progress.received > receivedAtWait_) networkWait_.reset();
  setReceived(progress.received);
  if (progress.total) setTotal(progress.total);
  // A report without new bytes says nothing about the speed, whatever speed it carries.
  if (newBytes) {
    noteData(progress.received);
    setBytesPerSecond(progress.bytesPerSecond);
  }
  const double total = progress.total ? static_cast<double>(*progress.total) : 0.0;
  // A missing or zero total gives 0 instead of a division by zero, and more bytes than announced
  // stay at 1.
  setFraction(total > 0 ? std::min(static_cast<double>(progress.received) / total, 1.0) : 0.0);
  if (newBytes) estimateTimeLeft();
}

// Ends a pause: the idle time is measured from now on, and a waiting mark is taken back.
void InstallerModel::noteData(std::int64_t received) {
  const Clock::time_point now = Clock::now();
  lastDataAt_ = now;
  timeLeft_.note(now, received, total_);
  if (waitingForData_) setWaitingForData(false);
  // Zero means that no speed has been captured yet; tick() takes one at the start of the next
  // pause.
  speedAtLastData_ = 0.0;
  // Starting a running QTimer begins its interval anew, so frequent reports would keep it from
  // ever firing.
  if (!pulse_.isActive()) pulse_.start();
}

// Compared first, so an unchanged estimate causes no signal.
void InstallerModel::estimateTimeLeft() {
  if (timeLeft_.shown() != secondsLeft_) setSecondsLeft(timeLeft_.shown());
}

void InstallerModel::tick() {
  if (phase_.kind() == Kind::quitting) {
    const double wait = std::chrono::duration<double>(pipelineOptions_.quitWait).count();
    // With a wait of 30 s, 10.5 s gives 0.35. A wait of zero shows a full bar at once instead of
    // dividing by it.
    setFraction(wait > 0 ? std::min(secondsBetween(quitAskedAt_, Clock::now()) / wait, 1.0) : 1.0);
    return;
  }
  // The timer ends itself in any other phase.
  if (phase_.kind() != Kind::downloading) {
    pulse_.stop();
    return;
  }
  const double idle = secondsBetween(lastDataAt_, Clock::now());
  if (idle >= kSlowdownAfterSeconds) {
    // Captured once per pause, because bytesPerSecond_ is overwritten below; halving the already
    // lowered value at each tick would make the fall far too steep.
    if (speedAtLastData_ == 0.0) speedAtLastData_ = bytesPerSecond_;
    // From 2,000,000 bytes per second, a pause of 1.5 s gives 500,000 and one of 2 s gives
    // 125,000.
    double falling = speedAtLastData_ * std::pow(0.5, (idle - kSlowdownAfterSeconds) / kSpeedHalfLifeSeconds);
    // Halving alone would take very long to reach zero, so less than one byte per second counts as
    // none.
    if (falling < 1.0) falling = 0.0;
    if (falling != bytesPerSecond_) setBytesPerSecond(falling);
  }
  if (!waitingForData_ && idle >= kWaitingAfterSeconds) {
    // Cleared without a signal of its own; setWaitingForData() on the next line announces both
    // changes.
    secondsLeft_.reset();
    setWaitingForData(true);
  }
  // statusText() reads the clock when it is called, so the seconds move on only if the window asks
  // again.
  if (networkWait_) notify();  // the count-down
}

// The new phase also drops the failure text of the last run. It is set before start(), so the run
// begins from idle.
void InstallerModel::retry() {
  cleanupWorkDir();
  setPhase(Kind::idle);
  start();
}

// When the desktop cannot, the window says so; the model may be gone by the time it answers.
void InstallerModel::revealInFinder() {
  if (!installedApp_) return;
  // The QPointer turns null when the model is destroyed, so a late answer finds nothing to touch.
  Workspace::revealInFileManager(*installedApp_, [self = QPointer<InstallerModel>(this)](bool done) {
    // The phase is checked again, so that an answer arriving after a new run has begun does not
    // overwrite its detail.
    if (self && !done && self->phase_.kind() == Kind::done) self->setDetail(L10nText{LKey::errReveal, {}});
  });
}

void InstallerModel::openInstalledApp() {
  if (!installedApp_) return;
  // The same guards as in revealInFinder() apply to this answer.
  Workspace::openApplication(*installedApp_, [self = QPointer<InstallerModel>(this)](bool done) {
    if (self && !done && self->phase_.kind() == Kind::done) self->setDetail(L10nText{LKey::errOpen, {}});
  });
}

// Fills in sample values without a run. The timer is not started, so on a fresh model the speed
// does not fall and the figures stay as set.
void InstallerModel::debugFillBusy() {
  setArchDisplay("Apple Silicon (arm64)");
  setArchEvidence("sysctl.proc_translated=0\uFF0Cuname -m=arm64");
  setPhase(Kind::downloading);
  setVersion("2.0.33");
  setRouteCount(2);
  setRouteIndex(1);
  setDetail(L10nText{LKey::routeLabel, {Figures::wholeNumberArg(1)}});
  setChecksumNote(L10nText{LKey::checksumVerified, {}});
  setMirrorNote(L10nText{LKey::routeFastest, {Figures::wholeNumberArg(792)}});
  setFraction(0.427);
  // Sizes use powers of 1000, so this reads "36.2 MB" in English; the speed below uses 2^20 bytes
  // per MB and reads 2.0.
  setReceived(36238238);
  setTotal(84830116);
  setBytesPerSecond(2097152.0);
  setSecondsLeft(25);
}

void InstallerModel::debugFillDone() {
  setArchDisplay("Apple Silicon (arm64)");
  setPhase(Kind::done);
  setFraction(1.0);
  setVersion("2.0.33");
  setInstalledApp(std::filesystem::path("/Applications/Velmora.app"));
  // The detail names the folder the application went into.
  setDetail(L10nText{LKey::detailInstalled, {Figures::applicationsFolderArg()}});
}

void InstallerModel::debugFillFailed() {
  setArchDisplay("Intel (x64)");
  setVersion("2.0.33");
  setRouteCount(2);
  addRouteFailure({1, "github.com", DownloadError::http(404), L10nText{LKey::errHTTP, {"404"}}});
  addRouteFailure({2, "gitee.com", DownloadError::network("Connection timed out after 8000 milliseconds"),
                   L10nText{LKey::errDownload, {}}});
  setFraction(0.0);
  // Set last, so that a slot reacting to the failure already finds both routes' failures. The text
  // repeats the first route's.
  setPhase(InstallPhase::failed(L10nText{LKey::errHTTP, {"404"}}));
}

void InstallerModel::debugFillWithoutRights() {
  setArchDisplay("Apple Silicon (arm64)");
  setVersion("2.0.33");
  setFraction(0.0);
  // Has no setter here; the setPhase() that follows signals it.
  keptBundle_ = PipelineOutcome::KeptBundle{};
  setPhase(InstallPhase::failed(L10nText{LKey::errPermission, {}}));
}

void InstallerModel::debugFillRunning() {
  setArchDisplay("Apple Silicon (arm64)");
  setVersion("2.0.33");
  setFraction(0.0);
  // This reason is what sets the sample apart from the one without rights, whose kept bundle has
  // default values.
  keptBundle_ = PipelineOutcome::KeptBundle{{}, {}, PipelineOutcome::KeptBundle::Reason::productRunning};
  setPhase(InstallPhase::failed(L10nText{LKey::errRunning, {}}));
}

void InstallerModel::debugFillQuitting() {
  setArchDisplay("Apple Silicon (arm64)");
  setVersion("2.0.33");
  setChecksumNote(L10nText{LKey::checksumVerified, {}});
  setPhase(Kind::quitting);
  // Stays at this value as long as the timer is not running, since tick() would compute it from
  // the clock.
  setFraction(0.35);
}

void InstallerModel::debugFillProxyAsk() {
  setArchDisplay("Apple Silicon (arm64)");
  setPhase(Kind::resolving);
  // Assigned directly, hence the explicit notify().
  proxyAsk_ = ProxyAsk{"10.0.0.1:3128", false};
  notify();
}

// The message is remembered in any case, and written to a file as well only when VELMORA_LOG gives
// a path.
void InstallerModel::trace(const std::string& message) const {
  remember(message);
  if (const auto path = Trace::environmentPath("VELMORA_LOG")) Trace::log(message, path);
}

void InstallerModel::remember(const std::string& message) const {
  using namespace std::chrono;
  // Wall-clock time, unlike the steady clock used for pauses, because the line tells a reader when
  // something happened.
  std::string line = Trace::formatLine(duration<double>(system_clock::now().time_since_epoch()).count(), message);
  // Otherwise the replacement below would turn it into a trailing space.
  line.pop_back();  // its line break
  // One line per message, as in a trace file.
  std::replace(line.begin(), line.end(), '\n', ' ');
  // The loop after this drops the oldest lines, so the list holds at most kLogLines.
  logLines_.push_back(std::move(line));
  while (logLines_.size() > kLogLines) logLines_.pop_front();
}

namespace {

// The machine code this installer was built as.
const char* builtArchitecture() {
#if defined(__aarch64__) || defined(__arm64__)
  // Fixed at build time. The machine found at run time has a line of its own in logText(), and the
  // two can differ when a build runs under translation.
  return "arm64";
#elif defined(__x86_64__)
  return "x86_64";
#else
  return "other";
#endif
}

}  // namespace

// Gathers the header, machine, proxy variables, failure details and remembered lines in one
// string, so that the masking at the end covers all of them. A part added later belongs before
// that step.
std::string InstallerModel::logText() const {
  std::string text = std::string("Velmora Installer ") + VELMORA_VERSION + kSeparator + builtArchitecture() +
                     kSeparator + std::string(lang_.rawValue()) + "\n";
  if (!archDisplay_.empty()) text += "machine: " + archDisplay_ + " (" + archEvidence_ + ")\n";
  // Both spellings are listed, since programs differ in which one they read.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    if (!value) continue;
    // A copy, because the string getenv() returns must not be modified.
    std::string shown = value;
    // Without a scheme the credentials are still all before the last "@".
    if (const std::size_t at = shown.rfind('@'); at != std::string::npos && shown.find("://") == std::string::npos) {
      // The last "@" is used because a password may contain one: "user:p@ss@host:3128" becomes
      // "***@host:3128". A value with a scheme is left to maskedUrls().
      shown = "***" + shown.substr(at);
    }
    text += std::string("proxy: ") + name + "=" + shown + "\n";
  }
  if (const std::string details = failureDetails(); !details.empty()) text += "\n" + details;
  text += "\n";
  for (const std::string& line : logLines_) text += line + "\n";
  // Whatever a URL carried for its host alone (a password, a token in its query) stays here.
  return maskedUrls(text);
}

// Writes the log as it stands at the time of the call and passes on what writeNewPrivateFile()
// returns.
std::string InstallerModel::saveLog(const std::filesystem::path& file) const {
  return writeNewPrivateFile(file, logText());
}

}  // namespace velmora
