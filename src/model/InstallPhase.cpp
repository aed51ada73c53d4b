/*
 * Answers what the window and the traces ask about a run's phase, from its kind alone. The
 * declaration order of Kind matters, because isWorking() tests a range. A new kind needs its place
 * in that order, a case in both switches and, if it ends a run, a mention in isFinal().
 */
#include "model/InstallPhase.h"

namespace velmora {

// The constructor sets a kind without a text, so a phase made from Kind::failed directly would
// have an empty failure().
InstallPhase InstallPhase::failed(L10nText why) {
  InstallPhase phase(Kind::failed);
  phase.failure_ = std::move(why);
  return phase;
}

LKey InstallPhase::statusKey() const {
  switch (kind_) {
    case Kind::idle: return LKey::phaseReady;
    case Kind::detecting: return LKey::phaseDetecting;
    case Kind::resolving: return LKey::phaseResolving;
    case Kind::probing: return LKey::phaseProbing;
    case Kind::downloading: return LKey::phaseDownloading;
    case Kind::verifying: return LKey::phaseVerifying;
    case Kind::extracting: return LKey::phaseExtracting;
    case Kind::quitting: return LKey::phaseQuitting;
    case Kind::copying: return LKey::phaseCopying;
    case Kind::done: return LKey::phaseDone;
    case Kind::cancelled: return LKey::phaseCancelled;
    case Kind::failed: return LKey::phaseFailed;
  }
  // Reached only if kind_ holds a value that is no enumerator.
  return LKey::phaseReady;
}

bool InstallPhase::isWorking() const {
  return kind_ >= Kind::detecting && kind_ <= Kind::copying;
}

// A resting phase is neither working nor final.
bool InstallPhase::isFinal() const {
  return kind_ == Kind::done || kind_ == Kind::cancelled || kind_ == Kind::failed;
}

const char* caseName(InstallPhase::Kind kind) {
  using K = InstallPhase::Kind;
  switch (kind) {
    case K::idle: return "idle";
    case K::detecting: return "detecting";
    case K::resolving: return "resolving";
    case K::probing: return "probing";
    case K::downloading: return "downloading";
    case K::verifying: return "verifying";
    case K::extracting: return "extracting";
    case K::quitting: return "quitting";
    case K::copying: return "copying";
    case K::done: return "done";
    case K::cancelled: return "cancelled";
    case K::failed: return "failed";
  }
  return "?";
}

}  // namespace velmora
