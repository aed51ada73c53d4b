#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/HostArch.h"

namespace velmora::ArchitectureDetector {

// The two system readings detection rests on; tests replace them.
struct Readings {
  // The "sysctl.proc_translated" value, or nothing when the query cannot be read.
  std::function<std::optional<std::int32_t>()> translation;
  // The machine name as uname reports it (empty when it reports nothing).
  std::function<std::string()> machine;
};

// The readings of this machine.
Readings systemReadings();

// Decides the architecture the installed application must have, with its evidence line.
ArchDetection detect(const Readings& readings);
ArchDetection detect();

}  // namespace velmora::ArchitectureDetector
