#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::ServerClock {

// Unix seconds of an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), read without the C
// library's locale; nothing for any other form.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

// Keeps what a server's Date header said, against this machine's clock at that moment. Any
// thread; the latest answer counts.
void noteDateHeader(std::string_view value);

// The time now by this machine's clock and by the last server that gave a Date.
struct Reading {
  std::int64_t local = 0;   // unix seconds
  std::int64_t server = 0;  // unix seconds
};
std::optional<Reading> now();

// A reading whose clocks differ by more than a day: the machine's clock, not the server's
// certificate, is what is wrong.
bool clockIsOff(const Reading& reading);

// Forgets every Date seen (a fresh run in the same process).
void forget();

}  // namespace velmora::ServerClock
