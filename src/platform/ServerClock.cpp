/*
 * Estimates a server's time from the latest usable HTTP Date header. The header is parsed into
 * Unix seconds, and its difference from the local clock is stored in one atomic offset that
 * threads share. A reading adds that offset to the current local time, so the server's time moves
 * on with the local clock between headers. Before the first usable header, or once the offset is
 * forgotten, there is no reading.
 */
#include "platform/ServerClock.h"

#include <array>
#include <atomic>
#include <chrono>
#include <limits>

namespace velmora::ServerClock {
namespace {

constexpr std::int64_t kDay = 24 * 60 * 60;
// An offset of 0 is a real result, two clocks that agree, so the lowest value marks the empty
// state.
constexpr std::int64_t kUnknown = std::numeric_limits<std::int64_t>::min();

// The server's clock minus ours, in seconds.
std::atomic<std::int64_t> lastOffset{kUnknown};

std::int64_t localNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t daysFromCivil(int year, int month, int day) {
  // Years are counted from March, which puts the leap day last: 1970-01-01 becomes year 1969, era
  // 4, yearOfEra 369, dayOfYear 306, and 584388 + 135080 - 719468 gives 0.
  year -= month <= 2 ? 1 : 0;
  const int era = (year >= 0 ? year : year - 399) / 400;
  const int yearOfEra = year - era * 400;
  const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return static_cast<std::int64_t>(era) * 146097 + dayOfEra - 719468;
}

}  // namespace

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": fixed positions.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
      text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int month = 0;
  while (month < 12 && kMonths[static_cast<std::size_t>(month)] != text.substr(8, 3)) ++month;
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (month == 12 || !digits(text, 5, 2, day) || !digits(text, 12, 4, year) || !digits(text, 17, 2, hour) ||
      !digits(text, 20, 2, minute) || !digits(text, 23, 2, second)) {
    return std::nullopt;
  }
  // A second of 60 is let through for leap seconds.
  if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  return daysFromCivil(year, month + 1, day) * kDay + hour * 3600 + minute * 60 + second;
}

void noteDateHeader(std::string_view value) {
  if (const auto server = parseHttpDate(value)) lastOffset = *server - localNow();
}

std::optional<Reading> now() {
  // Loaded once, so a forget() in another thread can't slip in between the check and the sum.
  const std::int64_t offset = lastOffset;
  if (offset == kUnknown) return std::nullopt;
  const std::int64_t local = localNow();
  return Reading{local, local + offset};
}

bool clockIsOff(const Reading& reading) {
  const std::int64_t difference = reading.server - reading.local;
  return difference > kDay || difference < -kDay;
}

void forget() { lastOffset = kUnknown; }

}  // namespace velmora::ServerClock
