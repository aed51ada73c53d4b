#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/StopToken.h"

// The whole install without a window and without any prompt, for device-management tools:
// one plain line per phase on standard output, a final line and a status.
namespace velmora::Unattended {

inline constexpr std::int32_t kInstalled = 0;
inline constexpr std::int32_t kFailed = 1;
inline constexpr std::int32_t kUsageError = 2;
inline constexpr std::int32_t kAppRunning = 3;
inline constexpr std::int32_t kCancelled = 4;

struct Options {
  std::optional<std::string> target;   // --target DIR
  std::optional<std::string> package;  // --package FILE
  std::optional<std::string> log;      // --log FILE
  bool quitRunning = false;            // --quit-running

  bool operator==(const Options&) const = default;
};

// The command line of the unattended mode (element 0 is the program): "--unattended" and the
// options above, each with a non-empty value; the first occurrence of an option counts. Anything
// else is an error, whose English text is returned.
std::variant<Options, std::string> parse(const std::vector<std::string>& arguments);

// Runs the install. The target folder (Installer::applicationsDir(), which --target has set by
// now) must be writable, or the process root; otherwise it fails at once. Administrator rights
// are never asked for. Returns one of the statuses above. Never throws.
std::int32_t run(const Options& options, stop_token stop,
                 const std::optional<std::filesystem::path>& packageFolder);

// "velmora-installer: " and the text.
std::string line(const std::string& text);

}  // namespace velmora::Unattended
