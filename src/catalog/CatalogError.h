#pragma once

#include <string>

#include "l10n/L10nText.h"

namespace velmora {

// The catalog's error family.
class CatalogError : public UserFacingError {
 public:
  enum class Case { versionMismatch, noDownloadSource, signInPage };

  static CatalogError versionMismatch(const std::string& detail);
  static CatalogError noDownloadSource();
  // The host answered with an HTML page: the network wants a sign-in first.
  static CatalogError signInPage(const std::string& host);

  Case kind() const { return kind_; }
  L10nText userText() const override;

 private:
  // Private, so callers go through the factories, which fix case and wording together.
  CatalogError(Case kind, const std::string& description);
  Case kind_;
};

}  // namespace velmora
