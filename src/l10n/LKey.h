#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace velmora {

// The closed set of user-visible texts, in declaration order.
enum class LKey {
  windowTitle, phaseReady, phaseDetecting, phaseResolving, phaseProbing, phaseDownloading,
  phaseVerifying, phaseExtracting, phaseCopying, phaseDone, phaseFailed, phaseCancelled,
  archDetected, detailVersion, detailCancelled, detailInstalled, checksumSkipped,
  checksumVerified, routeLabel, routeFastest, routeUnprobed,
  errDownload, errHTTP, errSize, errChecksum, errDiskFull, errExtract, errIncomplete, errArch,
  errRunning, errPermission, errCopy, signatureNote, errGeneric,
  btnInstall, btnReveal, btnOpen, btnRetry, btnClose, btnCancel, sizeLabel, speedLabel,
  languageLabel,
  // What the window adds to tell a failing run as it is.
  speedFigure, detailWaiting, routeSwitch, causeNetwork, causeSize, causeSizeDetail, causeChecksum,
  detailsRoute, btnDetails, btnCopy, errReveal, errOpen, etaMinutes, etaSeconds, versionLabel,
  // What a screen reader says where the window shows a figure or nothing.
  progressLabel, progressValue, detailsLabel, copiedNote, routeFastestSpoken,
  // A package taken from a file instead of a download.
  detailFromFile, errFileUnverifiable,
  // What a build that pins the maker's keys says about the release and the hosts it refused.
  checksumSigned, detailsRefused, refusedNotSigned, refusedSignature, refusedExpired, refusedOlder,
  refusedContradicts,
  // What the network itself stands in the way with: a certificate, the clock, a sign-in page.
  errUntrusted, errCertificateDate, errClock, errSignIn, causeUntrusted, causeCertificateDate, causeClock,
  causeSignIn,
  // The details' words for what a route delivered.
  causeChecksumDetail,
  // A copy for the user alone when the Applications folder needs rights that were not given,
  // and the run's log saved for support.
  btnInstallForUser, detailInstalledForUser, btnSaveLog, logSaved, errSaveLog,
  // How a route was lost, in the details.
  causeNoData, causeCut, attemptCount,
  // The product running where it is to be placed: asked to quit, waited for, and not quitting.
  btnQuitAndContinue, phaseQuitting, errNotQuit,
  // A proxy that asks for a login: the failure, and the sheet that asks for it.
  errProxyAuth, proxyTitle, proxyPrompt, proxyUser, proxyPassword, proxyKeep, proxyRetry, btnOK,
  // Every route lost to the network: the pause before they are taken again.
  statusWaitingNetwork,
};

inline constexpr std::size_t kKeyCount = 101;

// Every key in declaration order.
const std::array<LKey, kKeyCount>& allKeys();

// The key's name, e.g. "errHTTP"; also the text of last resort.
std::string_view rawName(LKey key);

// Exactly one of the 101 names (case-sensitive); nothing otherwise.
std::optional<LKey> keyFromRaw(std::string_view name);

// How many "%@" placeholders the key's text holds in every language.
int placeholderCount(LKey key);

}  // namespace velmora
