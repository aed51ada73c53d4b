#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "PackageMaker.h"
#include "install/InstallFixtures.h"
#include "support/LocalHttpServer.h"
#include "support/TempDir.h"

// A test program's release service, and one test's world of an install run: used by the
// pipeline's tests and, through the model, by the window's.
namespace velmora::testing {

// The release service of the whole test program: the model reads the service hosts once per
// process, so every test talks to this one server and sets its own answer.
LocalHttpServer& releaseService();

// GET requests the release service has seen for the path (probes are HEAD requests).
int downloadsOf(const std::string& path);

// One test's world: a fixture package on the service, a target folder, a private temporary
// folder (TMPDIR) and, when asked, a trace file (VELMORA_LOG). Restores the environment.
class InstallWorld {
 public:
  explicit InstallWorld(const fixtures::PackageRecipe& recipe = {});
  ~InstallWorld();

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

// Threads of this process right now.
int threadCount();
// Open file descriptors of this process right now.
int openDescriptorCount();

}  // namespace velmora::testing
