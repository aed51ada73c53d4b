#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

#include "install/StreamingUnpacker.h"
#include "model/InstallerModel.h"

namespace velmora {

// One run of the pipeline. A run that is no longer the model's current one (a newer run has
// started) never touches the model again.
struct InstallerModel::Run {
  std::uint64_t id = 0;
  std::stop_source stop;  // the run's cancellation
  std::optional<std::filesystem::path> workDir;
  // Unpacks the route being downloaded, when unpacking runs while downloading. Set on the
  // download loop's thread while the run awaits it, read on the main thread afterwards.
  std::shared_ptr<StreamingUnpacker> unpacker;
};

// Removes a work directory with everything in it; a failure is not the caller's concern.
void removeWorkDir(const std::filesystem::path& dir);

}  // namespace velmora
