#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The "releaseSignature" member that --signature adds to every answer that carries a package,
// as the maker's signer wrote it. The service never checks it: a test may hand it any member.
namespace velmora::devservice {

// The member's value in FILE ({"releaseSignature": {...}}) as compact JSON text, its names in
// their order. Throws UsageError when the file cannot be read, is not JSON, has no such
// member, or the member is not an object.
std::string readSignatureMember(const std::filesystem::path& file);

// The member with one byte of its statement's decoded bytes changed and encoded again, so the
// base64 stays valid and the signature no longer holds; nothing when "statement" is not
// strict base64 of at least one byte.
std::optional<std::string> alteredSignatureMember(std::string_view memberJson);

}  // namespace velmora::devservice
