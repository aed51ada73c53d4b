#pragma once

#include <string>
#include <vector>

namespace velmora {

struct RunningProcess {
  int pid = 0;
  std::string executable;
};

// The processes running now with their executable paths, as far as this user may see them.
std::vector<RunningProcess> runningProcesses();

// Their executable paths alone.
std::vector<std::string> runningExecutablePaths();

}  // namespace velmora
