#pragma once

#include <string>
#include <vector>

namespace velmora {

// The executable paths of the processes running now, as far as this user may see them.
std::vector<std::string> runningExecutablePaths();

}  // namespace velmora
