#pragma once

namespace velmora {

// libcurl's process-wide set-up, done once before the first handle is made.
void ensureCurlGlobalInit();

// Whether an allocation libcurl made on this thread has failed since the last call; the call
// clears it. libcurl reports a header line over its own limit with the same code as a failed
// allocation, and only this tells the two apart.
bool curlAllocationFailedOnThisThread();

}  // namespace velmora
