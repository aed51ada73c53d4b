#pragma once

#include "FaultRow.h"

namespace velmora::faults {

// Runs the row through the real binary (`velmora-installer --selftest --install`) and checks
// its status, its report's last line and everything the world must still be.
void checkThroughSelfTest(const FaultRow& row);

// Runs the row through an installer model in this process and checks its final phase, the
// failure's text key, the trace and everything the world must still be.
void checkThroughModel(const FaultRow& row);

}  // namespace velmora::faults
