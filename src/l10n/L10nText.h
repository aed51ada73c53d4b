#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "l10n/LKey.h"

namespace velmora {

// A user-visible text kept as key and finished arguments; rendered only when shown.
struct L10nText {
  LKey key = LKey::errGeneric;
  std::vector<std::string> args;

  bool operator==(const L10nText&) const = default;
};

// Base of the installer's error families. what() is the developer-facing description
// (Simplified Chinese); userText() is what the window shows.
class UserFacingError : public std::runtime_error {
 public:
  explicit UserFacingError(const std::string& description) : std::runtime_error(description) {}
  virtual L10nText userText() const = 0;
  std::string errorDescription() const { return what(); }
};

}  // namespace velmora
