#pragma once

namespace velmora {

// libcurl's process-wide set-up, done once before the first handle is made.
void ensureCurlGlobalInit();

}  // namespace velmora
