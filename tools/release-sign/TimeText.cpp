/*
 * Converts between the command line's time forms and unix seconds, with the calendar types of
 * std::chrono doing the date arithmetic in UTC. Parsing tries the date pattern first and falls
 * back to a plain count of seconds. Printing gives the long form, or the bare number outside the
 * years 1970 to 9999.
 */
#include "TimeText.h"

#include <chrono>
#include <cstdio>
#include <regex>

#include "CommandLine.h"
#include "Failure.h"
#include "catalog/ReleaseStatement.h"

namespace velmora::releasesign {

using namespace std::chrono;

std::int64_t parseTime(const std::string& text, const std::string& what) {
  static const std::regex kDate(R"((\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2}):(\d{2})Z)?)");
  std::smatch parts;
  // The whole text has to match, so 2024-01-01x falls through to the digit check and is rejected
  // there, while 20240101, having no dashes, counts as seconds.
  if (!std::regex_match(text, parts, kDate)) {
    if (text.find_first_not_of("0123456789") != std::string::npos || text.empty()) {
      throw UsageError(what + " " + text +
                       ": not unix seconds, YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ");
    }
    // The signed texts allow no larger number.
    return static_cast<std::int64_t>(wholeNumber(text, what, 0, kMaxSeq));
  }
  // A bare date leaves groups 4 to 6 unmatched; they count as 0.
  const auto number = [&](int index) { return parts[index].matched ? std::stoi(parts[index]) : 0; };
  const year_month_day date{year{number(1)}, month{static_cast<unsigned>(number(2))},
                            day{static_cast<unsigned>(number(3))}};
  // The pattern only fixes digit counts: ok() rejects 2023-02-29, and a leap second written as :60
  // is refused.
  if (!date.ok() || date.year() < year{1970} || number(4) > 23 || number(5) > 59 || number(6) > 59) {
    throw UsageError(what + " " + text + ": no such date or time");
  }
  const sys_seconds at =
      sys_days(date) + hours(number(4)) + minutes(number(5)) + seconds(number(6));
  return at.time_since_epoch().count();
}

std::string timeText(std::int64_t unixSeconds) {
  // Past the year 9999 (signed texts allow that far) the calendar has no four-digit form.
  constexpr std::int64_t kLastFourDigitYearSecond = 253402300799;
  if (unixSeconds < 0 || unixSeconds > kLastFourDigitYearSecond) return std::to_string(unixSeconds);
  const sys_seconds at{seconds(unixSeconds)};
  // Splits off the day: 90061 gives 1970-01-02 with 3661 seconds left, printed as 01:01:01.
  const sys_days date = floor<days>(at);
  const year_month_day ymd(date);
  const hh_mm_ss<seconds> time(at - date);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

std::int64_t now() {
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace velmora::releasesign
