/*
 * Lists the running processes and asks the system for each one's executable, through libproc on
 * macOS and /proc elsewhere. Processes whose path cannot be had are left out, and a program
 * running twice appears twice.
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

std::vector<std::string> runningExecutablePaths() {
  // The 64 spare entries leave room for processes started between the two calls: a first answer of
  // 400 gives 464 entries.
  std::vector<pid_t> pids(static_cast<std::size_t>(proc_listallpids(nullptr, 0)) + 64);
  const int count = proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    char path[PROC_PIDPATHINFO_MAXSIZE];
    if (proc_pidpath(pids[static_cast<std::size_t>(i)], path, sizeof path) > 0) {
      paths.emplace_back(path);
    }
  }
  return paths;
}

#else

std::vector<std::string> runningExecutablePaths() {
  namespace fs = std::filesystem;
  std::vector<std::string> paths;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Process folders have all-digit names: "1234" passes, "self" and "meminfo" do not.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Processes that end meanwhile or belong to others just have no readable link.
    std::error_code linkError;
    const fs::path exe = fs::read_symlink(it->path() / "exe", linkError);
    if (!linkError) paths.push_back(exe.string());
  }
  return paths;
}

#endif

}  // namespace velmora
