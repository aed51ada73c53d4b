/*
 * Builds the surroundings in which one fault row runs and afterwards judges what the run did to
 * them. The constructor creates the folders, has the row write its package, measures size and
 * digest from the finished bytes, sets up mounts and processes, plants an earlier installation,
 * starts the release service and only then takes the snapshot that serves as the baseline. The
 * runners take environment variables and a tool table from the world, run the installer and pass
 * back whether it should have installed. The service port is shared by the worlds of one process,
 * while folders, mounts and servers belong to a single world.
 */
#include "FaultWorld.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include "Options.h"
#include "PackageMaker.h"
#include "RunningService.h"
#include "download/SHA256Hasher.h"
#include "install/InstallFixtures.h"
#include "platform/PropertyList.h"
#include "release-service/ServiceUnderTest.h"
#include "support/LocalHttpServer.h"
#include "support/RunProgram.h"
#include "support/TestCertificate.h"

namespace velmora::faults {

using testing::ScopedMount;

namespace {

constexpr const char* kPackageName = "Velmora-2.0.33-universal.tar.xz";
constexpr const char* kAnswerPath = "/device/v1/releases/latest";
constexpr const char* kSystemCertificates = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kEarlierMark = "the earlier installation, 1.9.0";
// What the password prompt would use to reach a desktop: a test must never put a dialog on one.
constexpr const char* kDesktopVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"};

// Has to return true for each case in which prepareMachine creates a ScopedMount, because
// cannotRun relies on it to skip the row before anything is mounted. The https cases belong here
// through the bind mount over the certificate bundle.
bool needsMounts(Local local) {
  switch (local) {
    case Local::workVolumeSmall:
    case Local::workVolumeFull:
    case Local::workVolumeFillsUp:
    case Local::targetVolumeFull:
    case Local::targetReadOnly:
    case Local::promptDismissed:
    case Local::promptDenied:
    case Local::httpsDowngrade:
    case Local::httpsNoDigest:
    case Local::httpsNoDigestLong:
      return true;
    case Local::none:
    case Local::productRunning:
      return false;
  }
  return false;
}

// Ports of the ephemeral range are handed out to outgoing connections at any moment; one
// below it stays free between two worlds of this process.
int lowestEphemeralPort() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  // Stays in force when the file cannot be opened, since the extraction then leaves the variable
  // untouched.
  int low = 32768;
  range >> low;
  return low;
}

// Zero means that no port has been chosen yet. The first successful startService writes it through
// this reference, and later worlds must reuse it.
int& chosenServicePort() {
  static int port = 0;
  return port;
}

std::string baseOf(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// The release answer for one route, as the service would give it.
std::string jsonAnswer(const std::string& downloadUrl, std::int64_t size, const std::string& digest) {
  return R"({"succeed": true, "result": {"latestVersion": "2.0.33", "downloadUrl": ")" + downloadUrl +
         R"(", "fileSize": )" + std::to_string(size) + R"(, "fileSha256": ")" + digest + R"("}})";
}

std::string describeDifference(const std::map<std::string, std::string>& before,
                               const std::map<std::string, std::string>& after) {
  std::string text;
  // Walking the new state finds additions and changes; removals show up only in the second loop,
  // over the old state. With a and b before and b and c after, c is reported as added and a as
  // removed.
  for (const auto& [path, content] : after) {
    const auto was = before.find(path);
    if (was == before.end()) {
      text += "\n  added:   " + path;
    } else if (was->second != content) {
      text += "\n  changed: " + path;
    }
  }
  for (const auto& [path, content] : before) {
    if (!after.count(path)) text += "\n  removed: " + path;
  }
  return text;
}

}  // namespace

std::string serviceBase() { return baseOf(chosenServicePort()); }

std::string FaultWorld::cannotRun(const FaultRow& row) {
  if (needsMounts(row.local) && !testing::mountsUnavailable().empty()) {
    return "this row needs mounts of its own: " + testing::mountsUnavailable();
  }
  if ((row.local == Local::httpsDowngrade || row.local == Local::httpsNoDigest ||
       row.local == Local::httpsNoDigestLong) &&
      !fs::is_regular_file(kSystemCertificates)) {
    return std::string("no system certificate bundle at ") + kSystemCertificates + " to add the test's to";
  }
  return {};
}

FaultWorld::FaultWorld(const FaultRow& row) : environment_(row.environment), local_(row.local) {
  for (const auto& folder : {packages, target, tmp, outside}) fs::create_directories(folder);
  // A proper bundle outside: a package that points at it must neither inspect nor place it.
  fixtures::writeBundle(outside / "Velmora.app", {});

  const fs::path archive = packages / kPackageName;
  row.package(archive, root.path());
  const std::string bytes = testing::fileBytes(archive);
  SHA256Hasher hasher;
  hasher.update(bytes);
  facts_ = {static_cast<std::int64_t>(bytes.size()), hasher.finalize(), root.path()};

  prepareMachine(row);
  startService(row);
  // Comes last so that the mounted volumes, any filler in them and the earlier installation count
  // as the starting state.
  before_ = snapshot();
}

// Defined here because the header only forward-declares the types behind the unique_ptr members,
// and deleting them needs the full types.
FaultWorld::~FaultWorld() = default;

void FaultWorld::prepareMachine(const FaultRow& row) {
  switch (row.local) {
    case Local::none:
      break;
    case Local::workVolumeSmall:
      mounts_.push_back(ScopedMount::tmpfs(tmp, 16 << 20));
      break;
    case Local::workVolumeFull:
      mounts_.push_back(ScopedMount::tmpfs(tmp, 64 * 1024));
      // Leaves no room from the start, whereas workVolumeFillsUp mounts the same 65,536 bytes
      // empty, so that space runs out only while something is being written.
      testing::fillUp(tmp);
      break;
    case Local::workVolumeFillsUp:
      mounts_.push_back(ScopedMount::tmpfs(tmp, 64 * 1024));
      break;
    case Local::targetVolumeFull:
      mounts_.push_back(ScopedMount::tmpfs(target, 256 * 1024));
      break;
    case Local::targetReadOnly:
    case Local::promptDismissed:
    case Local::promptDenied:
      mounts_.push_back(ScopedMount::tmpfs(target, 256 * 1024));
      break;
    case Local::httpsDowngrade:
    case Local::httpsNoDigest:
    case Local::httpsNoDigestLong:
      certificate_ = std::make_unique<testing::TestCertificate>();
      httpsHost_ = std::make_unique<testing::LocalHttpServer>(*certificate_);
      {
        // The machine's authorities plus the test's own, seen only by this process and its
        // children: the installer needs no option to trust the https host.
        const fs::path bundle = root / "service" / "certificates.pem";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is mounted; the system bundle also has to be read before the mount covers it.
        std::ofstream(bundle) << testing::fileBytes(kSystemCertificates) << "\n"
                              << testing::fileBytes(certificate_->certificateFile());
        mounts_.push_back(ScopedMount::bind(bundle, kSystemCertificates));
      }
      break;
    case Local::productRunning: {
      const fs::path running = root / "Elsewhere" / "Velmora.app";
      fs::create_directories(running / "Contents" / "MacOS");
      fixtures::writeInfoPlist(running / "Contents" / "Info.plist",
                               {{"CFBundleIdentifier", "com.velmora.desktop"}, {"CFBundleExecutable", "Velmora"}},
                               fixtures::PlistFormat::xml);
      // A copy rather than a symbolic link gives the process an executable path inside the bundle;
      // the argument 300 below keeps it alive for up to five minutes.
      fs::copy_file("/bin/sleep", running / "Contents" / "MacOS" / "Velmora");
      product_ = std::make_unique<testing::RunningChild>(running / "Contents" / "MacOS" / "Velmora",
                                                         std::vector<std::string>{"300"});
      break;
    }
  }
  // Has to follow the switch, because a volume mounted on the target afterwards would hide the
  // bundle, and has to precede makeReadOnly, after which nothing could be written.
  plantEarlierInstallation();
  if (row.local == Local::targetReadOnly || row.local == Local::promptDismissed || row.local == Local::promptDenied) {
    // These three cases push exactly one mount, the one on the target, so back() is that volume.
    mounts_.back().makeReadOnly();
  }
  if (row.local == Local::promptDismissed || row.local == Local::promptDenied) {
    ToolTable tools = systemToolTable();
    const bool dismissed = row.local == Local::promptDismissed;
    // pkexec's own ways of saying so: 126 when its dialog is dismissed, 127 when refused.
    const fs::path prompt = testing::writeScript(
        root / "bin", "prompt",
        dismissed ? "echo 'Error executing command as another user: Request dismissed' >&2\nexit 126"
                  : "echo 'Error executing command as another user: Not authorized' >&2\nexit 127");
    tools.elevation.command = {prompt.string(), {}, {}};
    tools_ = tools;
  }
}

void FaultWorld::plantEarlierInstallation() {
  fixtures::BundleRecipe earlier;
  earlier.version = "1.9.0";
  fixtures::writeBundle(target / "Velmora.app", earlier);
  // The marker exists only in the old bundle, so finding it after an install would show that the
  // new copy was merged into the old one instead of replacing it.
  std::ofstream(target / "Velmora.app" / "Contents" / "Resources" / "earlier.txt") << kEarlierMark;
}

void FaultWorld::startService(const FaultRow& row) {
  std::vector<std::string> line{packages.string()};
  line.insert(line.end(), row.service.begin(), row.service.end());
  if (httpsHost_) line.insert(line.end(), {"--fault", "service,redirect=" + httpsHost_->url(kAnswerPath)});
  devservice::Options options = devservice::parseOptions(line);

  const auto startOn = [&](int port) {
    options.servicePort = port;
    auto service = std::make_unique<devservice::RunningService>(options);
    service->start();
    return service;
  };
  int& port = chosenServicePort();
  if (port != 0) {
    // No retry on another port here: the host variable was set for the first port, so a failure to
    // start must surface as an exception.
    service_ = startOn(port);
  } else {
    std::mt19937 random(std::random_device{}());
    // Both ends are inclusive; with the fallback of 32768 the candidates run from 10000 to 32767.
    std::uniform_int_distribution<int> pick(10000, lowestEphemeralPort() - 1);
    for (int attempt = 0; attempt < 100 && !service_; ++attempt) {
      const int candidate = pick(random);
      try {
        // The assignment happens only when start() returned, so after an exception service_ is
        // still null and the loop goes on; the port is recorded only for a service that runs.
        service_ = startOn(candidate);
        port = candidate;
      } catch (const std::runtime_error&) {
        // taken: another one
      }
    }
    if (!service_) throw std::runtime_error("no free port below the ephemeral range for the release service");
    // The model asks the service twice, as two hosts: the second is the fallback of the first.
    ::setenv("VELMORA_SERVICE_HOSTS", (serviceBase() + "," + serviceBase()).c_str(), 1);
  }
  if (httpsHost_) answerOverHttps();
}

// The answer over https names an https route, which sends the client on to the package on
// the service's plain http route.
void FaultWorld::answerOverHttps() {
  const std::string httpPackage = service_->topology().packageUrl(1, kPackageName);
  const std::string httpsPackage = httpsHost_->url(std::string("/packages/") + kPackageName);
  if (local_ == Local::httpsDowngrade) {
    httpsHost_->route(kAnswerPath,
                      {.body = jsonAnswer(httpsPackage, facts_.size, facts_.digest), .contentType = "application/json"});
    httpsHost_->route(std::string("/packages/") + kPackageName, {.status = 302, .redirectTo = httpPackage});
    return;
  }
  // No digest: the package comes over https itself, and only its size can be checked.
  const std::int64_t size = facts_.size + (local_ == Local::httpsNoDigestLong ? 1 : 0);
  // Written out here because jsonAnswer always includes a digest field. In the httpsNoDigestLong
  // case a package of 1000 bytes is announced as 1001 while the route below serves the 1000.
  httpsHost_->route(kAnswerPath,
                    {.body = R"({"succeed": true, "result": {"latestVersion": "2.0.33", "downloadUrl": ")" + httpsPackage +
                             R"(", "fileSize": )" + std::to_string(size) + "}}",
                     .contentType = "application/json"});
  httpsHost_->route(std::string("/packages/") + kPackageName, {.body = testing::fileBytes(packages / kPackageName)});
}

Snapshot FaultWorld::snapshot() const {
  // The order must follow the fields of Snapshot: all three maps have the same type, so a swap
  // would compile unnoticed.
  return {testing::treeOutside(target, ""), testing::treeOutside(tmp, ""), testing::treeOutside(outside, "")};
}

std::map<std::string, std::optional<std::string>> FaultWorld::selfTestEnvironment() const {
  std::map<std::string, std::optional<std::string>> environment{
      {"VELMORA_SERVICE_HOSTS", serviceBase() + "," + serviceBase()},
      {"VELMORA_TARGET_DIR", target.string()},
      {"TMPDIR", tmp.string()},
      {"VELMORA_LOG", std::nullopt},
      {"VELMORA_DL_TRACE", std::nullopt},
  };
  for (const auto& [name, value] : environment_) environment[name] = value;
  // Runs after the row's variables, so a proxy named by the row is dropped as well.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    environment[name] = std::nullopt;
  }
  return environment;
}

std::unique_ptr<std::list<testing::ScopedEnvironment>> FaultWorld::modelEnvironment() const {
  auto environment = std::make_unique<std::list<testing::ScopedEnvironment>>();
  environment->emplace_back("VELMORA_TARGET_DIR", target.string());
  environment->emplace_back("TMPDIR", tmp.string());
  environment->emplace_back("VELMORA_LOG", traceFile.string());
  for (const char* name : kDesktopVariables) environment->emplace_back(name, std::nullopt);
  // Applied last so that the row can override a variable set above. The service hosts are not in
  // this list because startService sets them for the whole process.
  for (const auto& [name, value] : environment_) environment->emplace_back(name.c_str(), value);
  return environment;
}

void FaultWorld::expectNothingLostOrLeft(bool installed) const {
  const Snapshot after = snapshot();
  EXPECT_EQ(after.tmp, before_.tmp) << "the temporary folder changed:" << describeDifference(before_.tmp, after.tmp);
  EXPECT_EQ(after.outside, before_.outside)
      << "something outside the work folder changed:" << describeDifference(before_.outside, after.outside);
  if (!installed) {
    EXPECT_EQ(after.target, before_.target)
        << "the earlier installation changed:" << describeDifference(before_.target, after.target);
    return;
  }
  // The new copy replaced the earlier one as a whole, and nothing else is left beside it.
  EXPECT_EQ(testing::entryNames(target), std::vector<std::string>{"Velmora.app"});
  EXPECT_EQ(readPropertyListText(target / "Velmora.app" / "Contents" / "Info.plist", "CFBundleShortVersionString"),
            "2.0.33");
  EXPECT_FALSE(fs::exists(target / "Velmora.app" / "Contents" / "Resources" / "earlier.txt"));
}

std::vector<std::string> reportTail(const std::string& out) {
  const std::vector<std::string> lines = testing::splitLines(out);
  // One past the end stands for no stamped line found, which makes the function return an empty
  // list.
  std::size_t last = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (testing::hasTimestamp(lines[i])) last = i;
  }
  if (last == lines.size()) return {};
  // For the lines stamped A, stamped B and plain C the result is B and C, with B's stamp removed.
  std::vector<std::string> tail{testing::withoutTimestamp(lines[last])};
  for (std::size_t i = last + 1; i < lines.size(); ++i) {
    // The route lines are buffered and may come last; they continue nothing.
    if (lines[i].rfind("  mirror      : [", 0) != 0) tail.push_back(lines[i]);
  }
  return tail;
}

}  // namespace velmora::faults
