#include "platform/Uuid.h"

#ifdef __APPLE__
#include <stdlib.h>  // arc4random_buf
#else
#include <sys/random.h>
#endif

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>

namespace velmora {

namespace {

// The system's random source: 16 bytes, or false when it gave fewer.
bool systemRandomBytes(std::array<std::uint8_t, 16>& bytes) {
#ifdef __APPLE__
  ::arc4random_buf(bytes.data(), bytes.size());  // never fails
  return true;
#else
  return ::getrandom(bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
#endif
}

}  // namespace

std::string makeUuid() {
  std::array<std::uint8_t, 16> bytes{};
  if (!systemRandomBytes(bytes)) {
    std::random_device device;  // the OS source again, through the library
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(device());
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

}  // namespace velmora
