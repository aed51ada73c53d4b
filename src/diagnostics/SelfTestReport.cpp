/*
 * Small rules behind the self-test's report text: how often a progress line may appear, how
 * progress and lists of strings are written, and how the cancel delay is read from the arguments.
 * Only the ticker keeps state, guarded by its own lock because several threads may ask it.
 */
#include "diagnostics/SelfTestReport.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/ByteCount.h"
#include "platform/DecimalText.h"

namespace velmora::SelfTest {

bool Ticker::shouldPrint(Clock::time_point now) {
  std::lock_guard guard(lock_);
  // The comparison is inclusive, so a report exactly two seconds after the last printed one is
  // still held back.
  if (last_ && now - *last_ <= std::chrono::seconds(2)) return false;
  last_ = now;
  return true;
}

std::string progressLine(const DownloadProgress& progress) {
  double percent = 0;
  // An unknown or zero total leaves 0.0%, which avoids dividing by zero. Receiving 50 of 200 bytes
  // gives 25.0%, and more bytes than announced stay at 100.0%.
  if (progress.total && *progress.total > 0) {
    percent = std::min(static_cast<double>(progress.received) / static_cast<double>(*progress.total), 1.0) * 100;
  }
  char text[128];
  std::snprintf(text, sizeof text, "  %.1f%% %s %.1f MB/s", percent,
                formatByteCount(progress.received).c_str(), progress.bytesPerSecond / 1048576.0);
  return text;
}

std::string quotedList(const std::vector<std::string>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (const char c : entries[i]) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
          if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            char escape[16];
            std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned char>(c));
            out += escape;
          } else {
            out += c;
          }
      }
    }
    out += '"';
  }
  return out + "]";
}

std::optional<double> cancelAfterSeconds(const std::vector<std::string>& arguments) {
  const auto it = std::find(arguments.begin(), arguments.end(), "--cancel-after");
  if (it == arguments.end() || std::next(it) == arguments.end()) return std::nullopt;
  const std::optional<double> value = parseDecimal(*std::next(it));
  // "nan" and "inf" read as numbers but are no number of seconds to wait.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

}  // namespace velmora::SelfTest
