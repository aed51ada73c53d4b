#pragma once

#include <string>

#include "l10n/L10nText.h"

namespace velmora {

// The installation error family: unpacking, inspection and placement.
class InstallError : public UserFacingError {
 public:
  enum class Case {
    extractFailed,
    archMismatch,
    runningApp,
    permissionDenied,
    copyFailed,
    appNotFoundInArchive,
    notQuit,  // the running product was asked to quit and was still there when the wait ended
  };

  static InstallError extractFailed(std::string text);
  static InstallError archMismatch(std::string expected, std::string actual);
  static InstallError runningApp(std::string bundleName);
  static InstallError permissionDenied(std::string text);
  static InstallError copyFailed(std::string text);
  static InstallError appNotFoundInArchive();
  static InstallError notQuit(std::string bundleName);

  Case kind() const { return case_; }
  // The payload: the text of extractFailed, permissionDenied and copyFailed, the bundle name
  // of runningApp and notQuit, the expected architecture of archMismatch; empty otherwise.
  const std::string& text() const { return text_; }
  // archMismatch only: what the package holds.
  const std::string& actual() const { return actual_; }

  L10nText userText() const override;

 private:
  InstallError(Case kind, std::string text, std::string actual);

  Case case_;
  std::string text_;
  std::string actual_;
};

}  // namespace velmora
