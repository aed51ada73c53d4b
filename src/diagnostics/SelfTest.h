#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/StopToken.h"

namespace velmora::SelfTest {

// The headless self-test: detection, resolution ("--baked": the built-in package, no service
// host asked) and probing, and with "--install" the download, verification, unpacking,
// signature check and placement, reported line by line on standard output. Blocks its thread
// and never needs the main thread. Returns the process status: 0 ok, 1 failed, 2 cancelled
// (by "--cancel-after", or by a stop request on `stop`, e.g. on Ctrl-C). Never throws: an
// unexpected error is reported and gives 1.
std::int32_t run(const std::vector<std::string>& arguments, stop_token stop = {});

}  // namespace velmora::SelfTest
