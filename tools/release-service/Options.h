#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FaultPlan.h"
#include "RateBudget.h"

namespace velmora::devservice {

inline constexpr int kMostRoutes = 16;

struct Options {
  bool help = false;
  std::filesystem::path packages;
  int routes = 1;
  int servicePort = 0;                    // 0: a free port
  std::map<int, int> routePorts;          // route number -> port; 0 or absent: a free port
  std::map<int, std::string> labels;      // route number -> source label in the answer
  std::map<int, std::int64_t> throttles;  // route number -> bytes per second
  std::map<int, RateFall> throttleFalls;  // route number -> its throttle's later rate
  std::map<int, std::chrono::milliseconds> latencies;  // route number -> wait before headers
  std::vector<Fault> faults;
  std::optional<std::filesystem::path> readyFile;
  // --signature: the "releaseSignature" member's value (compact JSON), read at start.
  std::optional<std::string> signatureMember;
  bool verbose = false;
};

// Throws UsageError (also for a --signature file it cannot use, which is read here). "--help" anywhere gives Options{.help = true} and nothing else is read.
Options parseOptions(const std::vector<std::string>& args);

// The text of --help: the command line, the naming rule, the output lines and every switch.
const char* usageText();

}  // namespace velmora::devservice
