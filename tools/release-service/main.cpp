// velmora-release-service PACKAGES [options]
//
// A release service for development on 127.0.0.1: the release endpoint and download routes
// over a folder of package files, with faults on demand (see --help and README.md). Prints
// where it listens, then serves until SIGINT or SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "Options.h"
#include "RunningService.h"
#include "UsageError.h"

namespace {

using namespace velmora::devservice;
namespace fs = std::filesystem;

constexpr const char* kName = "velmora-release-service";

// Written beside the target and renamed over it, so a reader never sees half of it.
void writeReadyFile(const fs::path& file, const std::vector<std::string>& lines) {
  const fs::path partial = file.string() + ".partial-" + std::to_string(::getpid());
  {
    std::ofstream out(partial, std::ios::trunc);
    for (const auto& line : lines) out << line << '\n';
    out.close();
    if (!out) throw std::runtime_error("cannot write the ready file " + partial.string());
  }
  std::error_code error;
  fs::rename(partial, file, error);
  if (error) {
    fs::remove(partial, error);
    throw std::runtime_error("cannot write the ready file " + file.string());
  }
}

// Every thread the service starts inherits this mask, so only the main thread takes the
// signals, in sigwait.
sigset_t blockStopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  return stop;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    std::fprintf(stderr, "%s: %s\n(%s --help shows the usage)\n", kName, error.what(), kName);
    return 2;
  }
  if (options.help) {
    std::fputs(usageText(), stdout);
    return 0;
  }

  const sigset_t stopSignals = blockStopSignals();
  try {
    RunningService service(options);
    for (const auto& name : service.catalog().ignoredNames()) {
      std::fprintf(stderr, "%s: ignoring %s (not Velmora-<version>-<arch>.tar.xz)\n", kName,
                   name.c_str());
    }
    service.start();
    const std::vector<std::string> lines = service.announcement();
    if (options.readyFile) writeReadyFile(*options.readyFile, lines);
    for (const auto& line : lines) std::printf("%s\n", line.c_str());
    std::fflush(stdout);

    int received = 0;
    while (sigwait(&stopSignals, &received) != 0) {
    }
    service.stop();
    if (options.readyFile) {
      std::error_code ignored;
      fs::remove(*options.readyFile, ignored);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", kName, error.what());
    return 1;
  }
  return 0;
}
