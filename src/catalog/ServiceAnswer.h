#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The release service's JSON answer, decoded strictly. Internal to the catalog.
namespace velmora::ServiceAnswer {

struct Mirror {
  std::string source;
  std::string url;
};

struct Result {
  std::string latestVersion;
  std::string downloadUrl;
  std::int64_t fileSize = 0;
  std::optional<std::string> fileSha256;
  std::vector<Mirror> mirrors;  // empty when the key is missing or null
};

struct Envelope {
  bool succeed = false;
  std::optional<Result> result;
  // The "releaseSignature" member as JSON text, when it was asked for and is there (not null).
  std::optional<std::string> releaseSignature;
};

// The body is not JSON, a value has the wrong type, a required key is missing or null
// (also inside one "mirrors" element), or "fileSize" is not an integer that fits 64 bits.
class DecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws DecodingError. Keys not listed in the records are ignored; so is "releaseSignature"
// unless `keepReleaseSignature` (only a pinned build looks at it).
Envelope decode(std::string_view body, bool keepReleaseSignature = false);

}  // namespace velmora::ServiceAnswer
