#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Standard base64 (RFC 4648 alphabet) with "=" padding.
std::string encodeBase64(std::string_view bytes);

// Only the canonical encoding is accepted: the standard alphabet, padding to a multiple of four
// characters, no white space, no bits set past the last byte. Anything else is nothing.
std::optional<std::string> decodeBase64Strict(std::string_view text);

}  // namespace velmora
