/*
 * Builds the surroundings of one install run: a package on a local HTTP server, the JSON answer
 * that points to it, and the environment variables that steer the run into a temporary folder. The
 * constructor makes and hashes the package, routes its bytes under two paths and publishes the
 * standard answer, which a test can replace before it starts a run. All worlds share one server,
 * and the number in each world's routes keeps their packages and download counts apart. The
 * latest-release answer and the environment are process-wide, so worlds must live one after
 * another.
 */
#include "pipeline/InstallWorld.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "download/SHA256Hasher.h"
#include "support/RunProgram.h"

namespace velmora::testing {
namespace fs = std::filesystem;

namespace {

// A function-local static is ready whichever caller comes first; it stays empty until
// releaseService() fills it.
std::unique_ptr<LocalHttpServer>& serviceOfTheProcess() {
  static std::unique_ptr<LocalHttpServer> server;
  return server;
}

// The service's worker threads read the HTTP library's own static objects (its parsing
// patterns), so they must be joined before the program's static objects are destroyed: the
// service stops when the test program's run ends, not at exit.
class ReleaseServiceEnd : public ::testing::Environment {
 public:
  void TearDown() override { serviceOfTheProcess().reset(); }
};

// Registered during static initialization, hence before RUN_ALL_TESTS; googletest owns the object
// and deletes it.
[[maybe_unused]] const ::testing::Environment* const releaseServiceEnd =
    ::testing::AddGlobalTestEnvironment(new ReleaseServiceEnd);

}  // namespace

LocalHttpServer& releaseService() {
  auto& server = serviceOfTheProcess();
  if (!server) server = std::make_unique<LocalHttpServer>();
  return *server;
}

int downloadsOf(const std::string& path) {
  int count = 0;
  for (const auto& request : releaseService().requests()) {
    if (request.method == "GET" && request.path == path) ++count;
  }
  return count;
}

namespace {

// Never reset, so the first world's routes start with /w1/ and the second's with /w2/, and
// requests logged for one never count for the other.
int worldCounter = 0;

// A file that cannot be opened reads as an empty string, without an exception.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

InstallWorld::InstallWorld(const fixtures::PackageRecipe& recipe)
    : target(root / "Applications"), tmp(root / "tmp"), traceFile(root / "trace.log"),
      tag_("w" + std::to_string(++worldCounter)) {
  fs::create_directories(target);
  fs::create_directories(tmp);
  const fs::path package = root / "Velmora-2.0.33.tar.xz";
  fixtures::makePackage(package, recipe);
  packageBytes = readFile(package);
  SHA256Hasher hasher;
  hasher.update(packageBytes);
  digest = hasher.finalize();
  primaryPath = routePath("primary/Velmora-2.0.33.tar.xz");
  mirrorPath = routePath("mirror/Velmora-2.0.33.tar.xz");
  releaseService().route(primaryPath, {.body = packageBytes});
  releaseService().route(mirrorPath, {.body = packageBytes});
  // Comes last because it reads packageBytes, digest and both paths.
  answerStandard();
  ::setenv("VELMORA_TARGET_DIR", target.c_str(), 1);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  ::unsetenv("VELMORA_LOG");
}

InstallWorld::~InstallWorld() {
  ::unsetenv("VELMORA_TARGET_DIR");
  ::unsetenv("TMPDIR");
  ::unsetenv("VELMORA_LOG");
}

std::string InstallWorld::routePath(const std::string& name) const { return "/" + tag_ + "/" + name; }

namespace {

// A path on the release service, or a whole URL elsewhere.
std::string routeUrl(const std::string& path) {
  return path.rfind("http", 0) == 0 ? path : releaseService().url(path);
}

}  // namespace

// The JSON is joined without escaping, so no argument may contain a quote or backslash. An empty
// route list makes at(0) throw; a missing size is sent as 0, while a missing digest leaves its
// field out.
void InstallWorld::answer(const std::vector<Route>& routes, std::optional<std::int64_t> size,
                        std::optional<std::string> sha256) {
  std::string result = R"({"latestVersion": "2.0.33", "downloadUrl": ")" +
                       routeUrl(routes.at(0).path) + R"(",)";
  result += R"( "fileSize": )" + std::to_string(size.value_or(0)) + ",";
  if (sha256) result += R"( "fileSha256": ")" + *sha256 + R"(",)";
  result += R"( "mirrors": [)";
  // Starts at 1 because route 0 is already the downloadUrl; the source of route 0 is not sent.
  for (std::size_t i = 1; i < routes.size(); ++i) {
    if (i > 1) result += ", ";
    result += R"({"source": ")" + routes[i].source + R"(", "url": ")" + routeUrl(routes[i].path) +
              R"("})";
  }
  result += "]}";
  releaseService().route("/device/v1/releases/latest",
                         {.body = R"({"succeed": true, "result": )" + result + "}",
                          .contentType = "application/json"});
}

void InstallWorld::answerStandard() {
  answer({{"github", primaryPath}, {"mirror", mirrorPath}}, static_cast<std::int64_t>(packageBytes.size()),
         digest);
}

void InstallWorld::enableTrace() { ::setenv("VELMORA_LOG", traceFile.c_str(), 1); }

std::vector<std::string> InstallWorld::traceLines() const {
  std::vector<std::string> lines;
  for (const auto& line : splitLines(readFile(traceFile))) lines.push_back(withoutTimestamp(line));
  return lines;
}

std::vector<std::string> InstallWorld::workDirs() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tmp)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("VelmoraInstaller-", 0) == 0) names.push_back(name);
  }
  return names;
}

int threadCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// The count includes the descriptor that the directory iteration itself holds open, so compare two
// counts instead of relying on one.
int openDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

}  // namespace velmora::testing
