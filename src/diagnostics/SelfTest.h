#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/StopToken.h"

namespace velmora::SelfTest {

// The headless self-test: detection, resolution ("--baked": the built-in package, no service
// host asked) and probing, and with "--install" the download, verification, unpacking,
// signature check and placement, reported line by line on standard output. Blocks its thread
// and never needs the main thread. Returns the process status: 0 ok, 1 failed, 2 cancelled
// (by "--cancel-after", or by a stop request on `stop`, e.g. on Ctrl-C). Never throws: an
// unexpected error is reported and gives 1. "--package FILE" installs that file instead of a
// download once it can be verified (see PipelineOptions), as does a package named as the
// release names it in `packageFolder`.
std::int32_t run(const std::vector<std::string>& arguments, stop_token stop = {},
                 const std::optional<std::filesystem::path>& packageFolder = std::nullopt);

}  // namespace velmora::SelfTest
