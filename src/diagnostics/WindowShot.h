#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QObject;
class QWidget;

// Captures of the live installer window into PNG files, at moments that the environment
// variable VELMORA_WINDOW_SHOT names: "PATTERN[,D1:D2:…]", where every "%d" in the pattern
// becomes the capture's index and the delays are seconds (2.0 when none is given).
namespace velmora::WindowShot {

inline constexpr const char* kVariable = "VELMORA_WINDOW_SHOT";

struct Plan {
  std::string pattern;
  std::vector<double> delays;  // in order; capture k is taken delays[k] seconds from now
};

// The value split once at a comma (leading commas skipped): the pattern, then the delays
// separated by colons; pieces that are not a finite decimal number are skipped, so the
// remaining captures keep consecutive indices. No pattern (an empty value, commas only):
// nothing.
std::optional<Plan> parse(std::string_view value);

// The pattern with every "%d" replaced by the index.
std::string pathFor(const std::string& pattern, std::size_t index);

// Writes the window's content area (without title bar and frame) as a PNG at the display's
// pixel density, replacing the file, and then the line "window shot -> PATH (WxH, N bytes)"
// through the trace log. Quiet on every failure: no content, no image or no PNG give no file
// and no line; a failed write still gives the line. Main thread only.
void capture(QWidget* window, const std::string& path);

// The hook: when the variable is set, schedules the captures on the main thread, counting
// from now. Each one captures what `window` returns then, and nothing when it returns none;
// captures not yet taken are dropped with `owner`.
void scheduleFromEnvironment(QObject* owner, std::function<QWidget*()> window);

}  // namespace velmora::WindowShot
