#pragma once

#include <optional>

#include "l10n/L10nText.h"

namespace velmora {

// Where a run stands: resting, one of the eight working steps, or how it ended. Only `failed`
// carries a value, the text that explains the failure.
class InstallPhase {
 public:
  enum class Kind {
    idle, detecting, resolving, probing, downloading, verifying, extracting, quitting, copying,
    done, cancelled, failed,
  };

  constexpr InstallPhase(Kind kind = Kind::idle) : kind_(kind) {}  // NOLINT: a case reads as a phase
  static InstallPhase failed(L10nText why);

  Kind kind() const { return kind_; }
  // The failure's text in `failed`, nothing otherwise.
  const std::optional<L10nText>& failure() const { return failure_; }

  // The text key of the window's phase line.
  LKey statusKey() const;
  // detecting … copying: a run is going on (quitting: waiting for the running product to quit).
  bool isWorking() const;
  // done, cancelled, failed.
  bool isFinal() const;

  bool operator==(const InstallPhase&) const = default;

 private:
  Kind kind_;
  std::optional<L10nText> failure_;
};

// The phase's case name, e.g. "downloading", for test output and traces.
const char* caseName(InstallPhase::Kind kind);

}  // namespace velmora
