#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Numbers as the command line writes them. Each throws UsageError naming `what`.
namespace velmora::devservice {

// A whole decimal number in [min, max].
std::int64_t parseWhole(std::string_view text, const std::string& what, std::int64_t min,
                        std::int64_t max);

// A byte count or rate: a whole number with an optional suffix k, M or G (times 1000,
// 1000000, 1000000000), e.g. 5M.
std::int64_t parseBytes(std::string_view text, const std::string& what);

}  // namespace velmora::devservice
