#pragma once

#include <cstdint>
#include <string>

namespace velmora::releasesign {

// TIME on the command line: unix seconds, a UTC date YYYY-MM-DD (its midnight), or
// YYYY-MM-DDTHH:MM:SSZ. Throws UsageError naming `what`.
std::int64_t parseTime(const std::string& text, const std::string& what);

// YYYY-MM-DDTHH:MM:SSZ, which parseTime reads back (past the year 9999: the seconds).
std::string timeText(std::int64_t seconds);

// The system clock, in unix seconds.
std::int64_t now();

}  // namespace velmora::releasesign
