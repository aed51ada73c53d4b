#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::Trace {

// Writes "[ssss.mmm] message\n" with one write, under one process-wide lock.
// Without a path the line goes to the standard output descriptor; with a path it is
// appended to that file (created 0644), opened and closed for this line alone, and only when
// it is a regular file (or a link to one): a FIFO, a device or a socket gets nothing, and the
// open never waits for one. A file gets one line per message: its line breaks become spaces
// and those at its end go. Failures are silent by design: tracing must never disturb the
// caller.
void log(std::string_view message, const std::optional<std::string>& path = std::nullopt);

// The line as log() writes it, for a clock reading in seconds since 1970.
std::string formatLine(double epochSeconds, std::string_view message);

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> environmentPath(const char* variable);

}  // namespace velmora::Trace
