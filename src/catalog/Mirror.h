#pragma once

#include <string>

#include "platform/Url.h"

namespace velmora {

// One download route of the package.
struct Mirror {
  std::string source;  // short label for logs and the self-test, e.g. "GitHub"
  HttpUrl url;

  bool operator==(const Mirror&) const = default;
};

}  // namespace velmora
