#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "PackageMaker.h"
#include "model/InstallerModel.h"
#include "support/LocalHttpServer.h"
#include "support/TempDir.h"

namespace velmora::testing {

// The release service of the whole test program: the model reads the service hosts once per
// process, so every test talks to this one server and sets its own answer.
LocalHttpServer& releaseService();

// GET requests the release service has seen for the path (probes are HEAD requests).
int downloadsOf(const std::string& path);

// One test's world: a fixture package on the service, a target folder, a private temporary
// folder (TMPDIR) and, when asked, a trace file (VELMORA_LOG). Restores the environment.
class ModelWorld {
 public:
  explicit ModelWorld(const fixtures::PackageRecipe& recipe = {});
  ~ModelWorld();

  struct Route {
    std::string source;
    std::string path;  // on the release service, or a whole URL
  };
  // The service's answer: version 2.0.33, the given size and digest (the package's real ones
  // unless replaced), the first route as downloadUrl and the others as mirrors.
  void answer(const std::vector<Route>& routes, std::optional<std::int64_t> size,
              std::optional<std::string> sha256);
  // The usual answer: the real size and digest on the two standard routes.
  void answerStandard();

  void enableTrace();
  std::vector<std::string> traceLines() const;  // without their time stamps
  std::vector<std::string> workDirs() const;    // VelmoraInstaller-* left in TMPDIR

  std::string routePath(const std::string& name) const;  // a path unique to this world

  TempDir root;
  std::filesystem::path target;
  std::filesystem::path tmp;
  std::filesystem::path traceFile;
  std::string packageBytes;
  std::string digest;
  std::string primaryPath;
  std::string mirrorPath;

 private:
  std::string tag_;
};

// Runs the event loop until `done` holds or the limit passes; true when it held.
bool runEventsUntil(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(60));

// Runs the event loop until the model has no run in flight.
bool waitForRunToEnd(const InstallerModel& model,
                     std::chrono::milliseconds limit = std::chrono::seconds(60));

// The phases the model passed through, one entry per change of phase kind.
class PhaseRecorder {
 public:
  explicit PhaseRecorder(InstallerModel& model);
  std::vector<std::string> phases() const { return phases_; }
  int notifications() const { return notifications_; }

 private:
  std::vector<std::string> phases_;
  int notifications_ = 0;
};

// Threads of this process right now.
int threadCount();
// Open file descriptors of this process right now.
int openDescriptorCount();

}  // namespace velmora::testing
