#pragma once

#include <httplib.h>

#include <string>

#include "FaultPlan.h"

namespace velmora::devservice {

// One line on standard error for --verbose: who got which request, and the fault it gets.
// Written in one piece, so lines of concurrent requests never mix.
void logRequest(const std::string& who, const httplib::Request& request, const Fault* fault);

}  // namespace velmora::devservice
