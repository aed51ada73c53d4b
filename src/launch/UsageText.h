#pragma once

#include <string>

namespace velmora {

// What --help prints: the modes, their options and statuses, and the variables.
std::string usageText();

// What --version prints, e.g. "velmora-installer 1.0.0".
std::string versionText();

}  // namespace velmora
