#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velmora::codesign {

// Checks the embedded code signature of every slice of a Mach-O executable: each page hash of
// the slice's code directory against the slice's bytes, up to a code limit that must reach
// the signature itself. Nothing when every slice verifies, otherwise why not, in one line.
std::optional<std::string> signatureProblem(std::span<const std::uint8_t> executable);

}  // namespace velmora::codesign
