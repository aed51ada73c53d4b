#pragma once

#include <chrono>
#include <functional>

namespace velmora::testing {

// Polls `condition` until it holds or `limit` has passed; true when it held. For waiting on
// another process or thread: the limit is generous, the condition decides.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace velmora::testing
