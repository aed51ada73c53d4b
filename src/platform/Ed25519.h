#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The 32 raw bytes of an Ed25519 public key.
using Ed25519Key = std::array<unsigned char, 32>;

inline constexpr std::size_t kEd25519SignatureBytes = 64;

// A key from exactly 32 bytes; nothing otherwise.
std::optional<Ed25519Key> ed25519KeyFromBytes(std::string_view bytes);
// A key from its base64 text (44 characters, strict); nothing otherwise.
std::optional<Ed25519Key> ed25519KeyFromBase64(std::string_view text);
std::string base64Of(const Ed25519Key& key);

// The first 8 bytes of SHA-256 over the raw key, as 16 lower-case hexadecimal characters. It
// only picks a key; it never vouches for one.
std::string keyIdOf(const Ed25519Key& key);

// True only when OpenSSL's one-shot verification returns 1 for this key, message and 64-byte
// signature. A signature of any other length is false without being looked at.
bool ed25519Verify(const Ed25519Key& key, std::string_view message, std::string_view signature);

}  // namespace velmora
