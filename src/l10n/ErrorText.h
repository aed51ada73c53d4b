#pragma once

#include <exception>
#include <string>

#include "l10n/L10nText.h"

namespace velmora {

// What an error says to the user and to the developer.
struct ErrorText {
  L10nText userText;        // the error family's own text, or errGeneric
  std::string description;  // for traces and reports: the family's Chinese description, or
                            // the platform's own message
  bool hasOwnUserText = false;  // the error is one of the installer's families
};

// The one mapping from any error to its texts: the installer's error families give their
// own; system, file-system, transport and property-list errors, memory exhaustion and
// anything else show the generic text with the best description there is.
ErrorText describeError(std::exception_ptr error);

}  // namespace velmora
