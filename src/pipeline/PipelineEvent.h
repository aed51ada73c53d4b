#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "catalog/Mirror.h"
#include "catalog/ResolvedPackage.h"
#include "download/DownloadError.h"
#include "download/DownloadProgress.h"
#include "download/Downloader.h"
#include "host/ArchitectureDetector.h"
#include "install/InstallPlan.h"
#include "l10n/ErrorText.h"
#include "pipeline/WorkFolder.h"
#include "probe/MirrorProbe.h"

namespace velmora {

// The working steps of an install run, in the order they come.
// quitting: a verified bundle waits for the running product to quit (the window's continuation
// of a run the product stood in the way of; the headless modes ask without a step of their own).
enum class PipelineStep { detecting, resolving, probing, downloading, verifying, extracting, quitting, copying };

const char* caseName(PipelineStep step);

// What the pipeline reports while it runs, in the order it happens. The window and the
// self-test each turn these into what they show; the pipeline itself prints nothing.
namespace PipelineEvents {

struct StepStarted {
  PipelineStep step;
};
struct Detected {
  ArchDetection detection;
};
struct Resolved {
  ResolvedPackage package;
};
struct Probed {
  MirrorProbe::Result probe;
};
// The run's private work folder exists from now until the run ends. The handle lets the
// window's cancel remove it at once, unless a step must keep it until that step ends.
struct WorkFolderReady {
  std::filesystem::path folder;
  std::shared_ptr<WorkFolder> handle;
};
// Route `number` (counting from 1) is being downloaded.
struct RouteStarted {
  std::size_t number;
  Mirror route;
};
struct RouteFailed {
  std::size_t number;
  Mirror route;
  ErrorText error;
  // The error's values when it is a DownloadError (the window names the cause from them).
  std::optional<DownloadError> downloadError = std::nullopt;
};
// The package comes from this file (the user's, as given), not from a route: nothing is
// probed or downloaded. Its copy is checked next.
struct PackageFromFile {
  std::filesystem::path file;
};
struct Progress {
  DownloadProgress progress;
};
struct Downloaded {
  DownloadedFile file;
};
struct Verified {};
struct Extracted {
  InstallPlan plan;
};
// The signature self-check's warning, when it has one (a note: the run goes on).
struct SignatureChecked {
  std::optional<std::string> note;
};
struct PlacementProgress {
  double fraction;
};
// Every route was lost to the network: try `attempt` (2, 3, …) over them starts after `pause`.
struct WaitingForNetwork {
  int attempt;
  std::chrono::milliseconds pause;
};

}  // namespace PipelineEvents

using PipelineEvent =
    std::variant<PipelineEvents::StepStarted, PipelineEvents::Detected, PipelineEvents::Resolved,
                 PipelineEvents::Probed, PipelineEvents::WorkFolderReady, PipelineEvents::RouteStarted,
                 PipelineEvents::RouteFailed, PipelineEvents::PackageFromFile, PipelineEvents::Progress, PipelineEvents::Downloaded,
                 PipelineEvents::Verified, PipelineEvents::Extracted, PipelineEvents::SignatureChecked,
                 PipelineEvents::PlacementProgress, PipelineEvents::WaitingForNetwork>;

// Called with every event, on whichever thread produced it (the run's own thread, or a
// download's or a placement's); it must not block for long and must not throw.
using PipelineSink = std::function<void(const PipelineEvent&)>;

}  // namespace velmora
