#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::SelfTest {

// The headless self-test: detection, resolution ("--baked": the built-in package, no service
// host asked) and probing, reported line by line on standard output. Blocks its thread and
// never needs the main thread. Returns the process status.
std::int32_t run(const std::vector<std::string>& arguments);

}  // namespace velmora::SelfTest
