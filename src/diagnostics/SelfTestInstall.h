#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "catalog/ResolvedPackage.h"
#include "probe/MirrorProbe.h"

namespace velmora::SelfTest {

// The "--install" stage: download over the probed routes, verification, unpacking, signature
// check and placement, in a temporary folder removed on every way out. Returns the status:
// 0 installed, 1 failed, 2 cancelled. A stop request on `stop` cancels whatever step is running.
std::int32_t runInstallStage(const std::vector<std::string>& arguments, const ResolvedPackage& package,
                             const MirrorProbe::Result& probe, std::stop_token stop = {});

}  // namespace velmora::SelfTest
