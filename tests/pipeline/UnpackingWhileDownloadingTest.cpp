// The install run's unpacking while downloading, with tar stand-ins that write down which form
// of tar ran: the streaming one (fed from the download) or the one given the verified file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "install/InstallFixtures.h"
#include "pipeline/InstallPipeline.h"
#include "pipeline/InstallWorld.h"
#include "platform/StopToken.h"
#include "platform/ToolTable.h"
#include "support/Eventually.h"
#include "support/ScopedEnvironment.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = PipelineOutcome::Kind;
using testing::InstallWorld;
using testing::releaseService;

// What a stand-in does after writing down its form when nothing else is asked: the real tar.
const std::string kRealTar = "exec /usr/bin/tar \"$@\"";

class UnpackingWhileDownloading : public ::testing::Test {
 protected:
  InstallWorld world;
  fs::path runs = world.root / "tar-runs";
  fs::path pidFile = world.root / "tar.pid";
  fs::path gate = world.root / "gate";

  // Both forms of tar with the system's flags, each writing its form's name into `runs`
  // before it does what it is given.
  ToolTable tars(const std::string& streaming, const std::string& file) {
    ToolTable tools = systemToolTable();
    tools.tarStream.path = standIn("tar-stream", "stream", streaming).string();
    tools.tar.path = standIn("tar-file", "file", file).string();
    return tools;
  }

  fs::path standIn(const std::string& name, const std::string& form, const std::string& body) {
    return testing::writeScript(world.root / "bin", name, "echo " + form + " >> '" + runs.string() + "'\n" + body);
  }

  // Writes its process ID, waits for the gate, then unpacks the file for real.
  std::string pidThenGateThenRealTar() const {
    return "echo $$ > '" + pidFile.string() + "'\nwhile [ ! -e '" + gate.string() + "' ]; do sleep 0.05; done\n" +
           kRealTar;
  }

  std::vector<std::string> tarRuns() const {
    std::vector<std::string> forms;
    std::ifstream in(runs);
    for (std::string form; std::getline(in, form);) forms.push_back(form);
    return forms;
  }

  void slowPackage(std::size_t pieces, std::chrono::milliseconds gap) {
    const std::size_t size = world.packageBytes.size();
    releaseService().route(world.primaryPath,
                           {.body = world.packageBytes, .pieceSize = size / pieces + 1, .pieceGap = gap});
    world.answer({{"github", world.primaryPath}}, static_cast<std::int64_t>(size), world.digest);
  }

  bool installed() const { return fs::is_regular_file(world.target / "Velmora.app" / "Contents" / "Info.plist"); }
};

// tar waits for a download that takes longer than tar's whole time; it still unpacks what
// arrives, and the verified file is not unpacked a second time.
TEST_F(UnpackingWhileDownloading, ADownloadTricklingForLongerThanTarsTimeIsUnpackedAsItComes) {
  const ScopedToolTable tools(tars(kRealTar, kRealTar));
  slowPackage(5, 1s);
  PipelineOptions options;
  options.streamingTarTimeLimit = 2;
  const PipelineOutcome outcome = InstallPipeline::run(options, {});
  ASSERT_EQ(outcome.kind, Kind::installed) << outcome.error.description;
  EXPECT_TRUE(installed());
  EXPECT_EQ(tarRuns(), std::vector<std::string>{"stream"});
  EXPECT_TRUE(world.workDirs().empty());
  EXPECT_TRUE(testing::childProcesses().empty());
}

// The streaming tar breaks off (at once, or once it has read everything) or runs out of its
// time; the package verifies, so the file is unpacked once more, into an emptied folder.
TEST_F(UnpackingWhileDownloading, AStreamingTarThatFailsOnAVerifiedPackageLeavesTheUnpackingToTheFile) {
  const struct {
    const char* name;
    std::string streaming;
  } cases[] = {
      {"exits at once", "exit 2"},
      {"exits after its input", "cat > /dev/null\nexit 2"},
      {"leaves a stray file and runs out of time",
       "cat > /dev/null\nfor folder; do :; done\necho > \"$folder/stray\"\nexec sleep 60"},
  };
  for (const auto& c : cases) {
    fs::remove(runs);
    fs::remove_all(world.target / "Velmora.app");
    const ScopedToolTable tools(tars(c.streaming, kRealTar));
    PipelineOptions options;
    options.streamingTarTimeLimit = 1;
    std::vector<std::string> unpacked;
    const PipelineSink sink = [&unpacked](const PipelineEvent& event) {
      if (const auto* extracted = std::get_if<PipelineEvents::Extracted>(&event)) {
        unpacked = testing::entryNames(extracted->plan.extractedApp.parent_path());
      }
    };
    const PipelineOutcome outcome = InstallPipeline::run(options, sink);
    ASSERT_EQ(outcome.kind, Kind::installed) << c.name << ": " << outcome.error.description;
    EXPECT_TRUE(installed()) << c.name;
    EXPECT_EQ(unpacked, (std::vector<std::string>{"README.txt", "Velmora.app"})) << c.name;
    EXPECT_EQ(tarRuns(), (std::vector<std::string>{"stream", "file"})) << c.name;
    EXPECT_TRUE(world.workDirs().empty()) << c.name;
    EXPECT_TRUE(testing::childProcesses().empty()) << c.name;
  }
}

// A cancel while the streaming tar still works is not its failure (the file is never
// unpacked), and a cancel while the file is unpacked again ends that tar: the run is cancelled
// either way, nothing is placed and no tar is left.
TEST_F(UnpackingWhileDownloading, ACancelWhileEitherTarRunsStaysACancel) {
  const struct {
    const char* name;
    std::string streaming;
    std::string file;
    std::vector<std::string> runs;
  } cases[] = {
      {"the streaming tar", "cat > /dev/null\necho $$ > '" + pidFile.string() + "'\nexec sleep 60",
       pidThenGateThenRealTar(), {"stream"}},
      {"the file's tar", "exit 2", pidThenGateThenRealTar(), {"stream", "file"}},
  };
  for (const auto& c : cases) {
    fs::remove(runs);
    fs::remove(pidFile);
    fs::remove(gate);
    const ScopedToolTable tools(tars(c.streaming, c.file));
    stop_source stop;
    PipelineOutcome outcome;
    std::thread run([&] { outcome = InstallPipeline::run({}, {}, stop.get_token()); });
    const pid_t tar = testing::pidWrittenTo(pidFile);
    stop.request_stop();
    const bool ended = testing::eventually([&] { return testing::processGone(tar); });
    std::ofstream(gate).close();  // a tar the cancel missed may go on and end
    run.join();
    ASSERT_GT(tar, 0) << c.name << ": " << outcome.error.description;
    EXPECT_TRUE(ended) << c.name << ": the cancel did not end tar";
    EXPECT_EQ(outcome.kind, Kind::cancelled) << c.name << ": " << outcome.error.description;
    EXPECT_EQ(tarRuns(), c.runs) << c.name;
    EXPECT_FALSE(fs::exists(world.target / "Velmora.app")) << c.name;
    EXPECT_TRUE(world.workDirs().empty()) << c.name;
    EXPECT_TRUE(testing::childProcesses().empty()) << c.name;
  }
}

// A run that continues what an earlier run kept in the cache feeds the kept bytes to tar first,
// from the file it hashed them from, and then the rest as it arrives: the file is never
// unpacked by its name afterwards.
TEST_F(UnpackingWhileDownloading, ARunContinuingAKeptPartialFeedsWhatItKeptToTarFirst) {
  testing::ScopedEnvironment cacheOn("VELMORA_PARTIAL_CACHE", "1");
  testing::ScopedEnvironment cacheHome("XDG_CACHE_HOME", (world.root / "cache").string());
  const ScopedToolTable tools(tars(kRealTar, kRealTar));
  slowPackage(world.packageBytes.size() / 64, 50ms);
  stop_source stop;
  const PipelineSink cancelOnceBytesAreKept = [&stop](const PipelineEvent& event) {
    const auto* progress = std::get_if<PipelineEvents::Progress>(&event);
    if (progress && progress->progress.received >= 128) stop.request_stop();
  };
  ASSERT_EQ(InstallPipeline::run({}, cancelOnceBytesAreKept, stop.get_token()).kind, Kind::cancelled);

  const fs::path holder = world.root / "cache" / "io.velmora.installer" /
                          ("partial-" + world.digest + "-" + std::to_string(world.packageBytes.size()));
  std::size_t kept = 0;
  for (const auto& entry : fs::directory_iterator(holder)) kept += fs::file_size(entry.path());
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, world.packageBytes.size());
  // The rest, exactly as asked for: the server cuts the body to the Range it is asked for and
  // says so in its Content-Range; the status is the route's.
  fs::remove(runs);
  releaseService().route(world.primaryPath, {.status = 206, .body = world.packageBytes, .headStatus = 200});
  const int downloadsBefore = testing::downloadsOf(world.primaryPath);
  const PipelineOutcome outcome = InstallPipeline::run({}, {});
  ASSERT_EQ(outcome.kind, Kind::installed) << outcome.error.description;
  EXPECT_TRUE(installed());
  ASSERT_EQ(testing::downloadsOf(world.primaryPath), downloadsBefore + 1) << "the kept bytes were not continued";
  std::string range;
  for (const auto& request : releaseService().requests()) {
    if (request.method != "GET" || request.path != world.primaryPath) continue;
    const auto asked = request.headers.find("Range");
    range = asked == request.headers.end() ? "" : asked->second;
  }
  EXPECT_EQ(range, "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(tarRuns(), std::vector<std::string>{"stream"});
  EXPECT_TRUE(world.workDirs().empty());
}

}  // namespace
}  // namespace velmora
