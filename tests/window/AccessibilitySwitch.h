#pragma once

namespace velmora::testing {

// Turns the platform's accessibility on or off in this process, as an assistive tool that
// starts or stops listening would; false where the platform has none.
bool setAccessibilityActive(bool active);

}  // namespace velmora::testing
