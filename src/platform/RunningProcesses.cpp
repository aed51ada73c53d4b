/*
 * Takes a snapshot of process ids paired with executable paths, through libproc on macOS and /proc
 * elsewhere, leaving out processes whose path can't be read; the list of paths alone is drawn from
 * a new snapshot.
 */
#include "platform/RunningProcesses.h"

#ifdef __APPLE__
#include <libproc.h>
#include <sys/proc_info.h>
#else
#include <filesystem>
#include <system_error>
#endif

namespace velmora {

#ifdef __APPLE__

std::vector<RunningProcess> runningProcesses() {
  // The call without a buffer gives only a count; 64 spare slots leave room for processes that
  // start before the second call.
  std::vector<pid_t> pids(static_cast<std::size_t>(proc_listallpids(nullptr, 0)) + 64);
  const int count = proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
  std::vector<RunningProcess> processes;
  for (int i = 0; i < count; ++i) {
    char path[PROC_PIDPATHINFO_MAXSIZE];
    const pid_t pid = pids[static_cast<std::size_t>(i)];
    if (proc_pidpath(pid, path, sizeof path) > 0) processes.push_back({static_cast<int>(pid), path});
  }
  return processes;
}

#else

std::vector<RunningProcess> runningProcesses() {
  namespace fs = std::filesystem;
  std::vector<RunningProcess> processes;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Process directories in /proc are named by pid, so 4312 passes while self and meminfo are
    // skipped, and std::stoi below gets digits only.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Processes that end meanwhile or belong to others just have no readable link.
    std::error_code linkError;
    const fs::path exe = fs::read_symlink(it->path() / "exe", linkError);
    if (!linkError) processes.push_back({std::stoi(name), exe.string()});
  }
  return processes;
}

#endif

std::vector<std::string> runningExecutablePaths() {
  std::vector<std::string> paths;
  for (const RunningProcess& process : runningProcesses()) paths.push_back(process.executable);
  return paths;
}

}  // namespace velmora
