/*
 * Translates between a text key and its name, and tells how many "%@" places a key's text has. The
 * link is one index: an enumerator's numeric value is its position in the name array, so rawName()
 * is an array read, keyFromRaw() a linear search that casts the position back, and allKeys() the
 * same numbers in order. Adding a key means changing the enum, the count, the names and, if its
 * text takes arguments, placeholderCount() together.
 */
#include "l10n/LKey.h"

namespace velmora {
namespace {

// The order must match the enum: LKey::errHTTP has the value 22 and its name stands at index 22.
// The compiler rejects too many names, but too few leave empty views at the end, and two swapped
// names compile and mislabel both keys.
constexpr std::array<std::string_view, kKeyCount> kNames = {
    "windowTitle",     "phaseReady",      "phaseDetecting",  "phaseResolving",
    "phaseProbing",    "phaseDownloading", "phaseVerifying", "phaseExtracting",
    "phaseCopying",    "phaseDone",       "phaseFailed",     "phaseCancelled",
    "archDetected",    "detailVersion",   "detailCancelled", "detailInstalled",
    "checksumSkipped", "checksumVerified", "routeLabel",     "routeFastest",
    "routeUnprobed",   "errDownload",     "errHTTP",         "errSize",
    "errChecksum",     "errDiskFull",     "errExtract",      "errIncomplete",
    "errArch",         "errRunning",      "errPermission",   "errCopy",
    "signatureNote",   "errGeneric",      "btnInstall",      "btnReveal",
    "btnOpen",         "btnRetry",        "btnClose",        "btnCancel",
    "sizeLabel",       "speedLabel",      "languageLabel",
    "speedFigure",     "detailWaiting",   "routeSwitch",     "causeNetwork",
    "causeSize",       "causeSizeDetail", "causeChecksum",   "detailsRoute",
    "btnDetails",      "btnCopy",         "errReveal",       "errOpen",
    "etaMinutes",      "etaSeconds",      "versionLabel",
    "progressLabel",   "progressValue",   "detailsLabel",    "copiedNote",
    "routeFastestSpoken",
    "detailFromFile",  "errFileUnverifiable",
    "checksumSigned",  "detailsRefused",  "refusedNotSigned", "refusedSignature",
    "refusedExpired",  "refusedOlder",    "refusedContradicts",
    "errUntrusted",    "errCertificateDate", "errClock",     "errSignIn",
    "causeUntrusted",  "causeCertificateDate", "causeClock", "causeSignIn",
    "causeChecksumDetail",
    "btnInstallForUser", "detailInstalledForUser", "btnSaveLog", "logSaved", "errSaveLog",
    "causeNoData",     "causeCut",        "attemptCount",
    "btnQuitAndContinue", "phaseQuitting", "errNotQuit",
    "errProxyAuth",    "proxyTitle",      "proxyPrompt",     "proxyUser",
    "proxyPassword",   "proxyKeep",       "proxyRetry",      "btnOK",
    "statusWaitingNetwork",
};

constexpr std::array<LKey, kKeyCount> makeAllKeys() {
  std::array<LKey, kKeyCount> keys{};
  // The cast is valid because no enumerator sets its own value, so they run from 0 to kKeyCount -
  // 1 without gaps.
  for (std::size_t i = 0; i < kKeyCount; ++i) keys[i] = static_cast<LKey>(i);
  return keys;
}

}  // namespace

const std::array<LKey, kKeyCount>& allKeys() {
  static constexpr auto keys = makeAllKeys();
  return keys;
}

// There is no range check: a value cast from a number outside the enum would read past the array.
std::string_view rawName(LKey key) { return kNames[static_cast<std::size_t>(key)]; }

std::optional<LKey> keyFromRaw(std::string_view name) {
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    if (kNames[i] == name) return static_cast<LKey>(i);
  }
  return std::nullopt;
}

int placeholderCount(LKey key) {
  switch (key) {
    case LKey::archDetected:
    case LKey::detailInstalled:
    case LKey::detailInstalledForUser:
    case LKey::routeLabel:
    case LKey::routeFastest:
    case LKey::errHTTP:
    case LKey::errArch:
    case LKey::speedFigure:
    case LKey::etaMinutes:
    case LKey::etaSeconds:
    case LKey::versionLabel:
    case LKey::errCertificateDate:
    case LKey::causeUntrusted:
    case LKey::causeNoData:
    case LKey::attemptCount:
    case LKey::progressValue:
    case LKey::detailFromFile:
    case LKey::errFileUnverifiable:
    case LKey::errProxyAuth:
    case LKey::proxyPrompt:
    case LKey::statusWaitingNetwork:
      return 1;
    case LKey::detailVersion:
    case LKey::errSize:
    case LKey::errDiskFull:
    case LKey::causeSizeDetail:
    case LKey::causeChecksumDetail:
    case LKey::causeCut:
    case LKey::detailsRefused:
    case LKey::errUntrusted:
    case LKey::errClock:
      return 2;
    case LKey::routeSwitch:
    case LKey::detailsRoute:
      return 3;
    // Keys not listed count as having no placeholder. The default also keeps the compiler from
    // warning about a new key, so one whose text takes arguments must be added above by hand.
    default:
      return 0;
  }
}

}  // namespace velmora
