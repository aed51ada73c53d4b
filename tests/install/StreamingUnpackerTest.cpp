// Unpacking while the package is still being downloaded: the writer here is a thread that hands
// the package over in pieces, from memory, as the download does.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "InstallFixtures.h"
#include "host/ArchitectureDetector.h"
#include "install/InstallError.h"
#include "install/Installer.h"
#include "platform/Shell.h"
#include "install/StreamingUnpacker.h"
#include "platform/StopToken.h"
#include "support/Eventually.h"
#include "support/TempDir.h"
#include "platform/BlockPool.h"
#include "platform/Cancelled.h"
#include "platform/ToolTable.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
// 268,435,456 bytes, the default for tests in which the limit should play no part.
constexpr std::int64_t kGenerous = 256LL * 1024 * 1024;

// Hands bytes to an unpacker's input in blocks of 512, with pauses, like a download; a few
// blocks at most are in flight, as with the download's pool.
class SlowWriter {
 public:
  // The thread owns the bytes and shares the channel, so the caller's vector may go away at once.
  // stopAfter cuts the stream short, which leaves the reader waiting as in a stalled download.
  SlowWriter(std::vector<std::uint8_t> bytes, std::shared_ptr<BlockChannel> target, std::size_t stopAfter = SIZE_MAX)
      : thread_([this, bytes = std::move(bytes), target = std::move(target), stopAfter] {
          std::this_thread::sleep_for(50ms);  // the reader starts before the first byte
          const auto pool = BlockPool::make(512, 4);
          const std::size_t end = std::min(bytes.size(), stopAfter);
          for (std::size_t at = 0; at < end; at += 512) {
            auto block = pool->take();
            // The last block carries the remainder: 1300 bytes go out as 512, 512 and 276.
            block->size = std::min<std::size_t>(512, end - at);
            std::memcpy(block->bytes.get(), bytes.data() + at, block->size);
            target->push(std::move(block));
            std::this_thread::sleep_for(2ms);
          }
          // Written by the thread without a lock, so written() is meaningful after join().
          written_ = end;
        }) {}
  ~SlowWriter() { join(); }
  // May be called again: the tests join explicitly and the destructor then finds nothing to join.
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  std::size_t written() const { return written_; }

 private:
  // Declared before thread_ because members are initialised in this order: the zero is in place
  // before the thread that overwrites it can start.
  std::size_t written_ = 0;
  std::thread thread_;
};

// Hands bytes [from, to) to an unpacker's input at once, in blocks of 64 KiB; returns once
// every block was taken (or forgotten by an unpacker that has ended).
void handOver(BlockChannel& input, const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
  const auto pool = BlockPool::make(64 * 1024, 4);
  for (std::size_t at = from; at < to; at += pool->blockSize()) {
    auto block = pool->take();
    block->size = std::min(pool->blockSize(), to - at);
    std::memcpy(block->bytes.get(), bytes.data() + at, block->size);
    input.push(std::move(block));
  }
}

class StreamingUnpack : public ::testing::Test {
 protected:
  testing::TempDir root;
  fs::path archive = root / "download" / "Velmora-2.0.33.tar.xz";
  fs::path folder = root / "extracted";
  // Both the streamed and the sequential route get this same value, so a difference between them
  // cannot come from the architecture.
  HostArch arch = ArchitectureDetector::detect().arch;

  void SetUp() override { fs::create_directories(archive.parent_path()); }

  // Builds the package on disk and reads it back. What goes to the unpacker is these bytes through
  // its channel, not the path of the made file.
  std::vector<std::uint8_t> package(const fixtures::PackageRecipe& recipe = {}) {
    return testing::readBytes(testing::writePackage(root.path(), "made.tar.xz", recipe));
  }

  // Streams the whole package, then finishes and inspects it.
  InstallPlan streamed(const std::vector<std::uint8_t>& bytes, std::int64_t limit = kGenerous) {
    return streamedAs(archive, bytes, limit);
  }

  // The order matters: the writer is joined so that all bytes are in the channel, then
  // archiveComplete announces the total, and then the extraction may be finished. Nothing here
  // writes to file; the tests vary it for the sake of its name. The writer is declared after the
  // unpacker and so is destroyed, and joined, before it.
  InstallPlan streamedAs(const fs::path& file, const std::vector<std::uint8_t>& bytes,
                         std::int64_t limit = kGenerous) {
    StreamingUnpacker unpacker(file, folder, limit, {});
    SlowWriter writer(bytes, unpacker.input());
    writer.join();
    unpacker.archiveComplete(static_cast<std::int64_t>(bytes.size()));
    return Installer::finishExtraction(unpacker, arch);
  }

  // Returns the InstallError for the test to inspect. Any other exception passes through, and a
  // run without a failure throws logic_error, since gtest's fatal assertions cannot be used in a
  // function that returns a value.
  InstallError streamedFailure(const std::vector<std::uint8_t>& bytes, std::int64_t limit = kGenerous,
                               std::optional<fs::path> file = std::nullopt) {
    try {
      streamedAs(file.value_or(archive), bytes, limit);
    } catch (const InstallError& error) {
      return error;
    }
    throw std::logic_error("streaming did not fail");
  }
};

// The package-format check of unpacking after the download, with its text, before tar sees a
// byte: a gzip package, and an xz one whose name says otherwise.
TEST_F(StreamingUnpack, APackageNotNamedTarXzIsRefusedAsAfterTheDownload) {
  fs::create_directories(root / "gzip");
  const fs::path gzipped = root / "gzip" / "Velmora-2.0.33.tar.gz";
  const auto tar =
      Shell::run("/usr/bin/tar", {"-czf", gzipped.string(), "-C", root.path().string(), "download"}, 60);
  ASSERT_EQ(tar.status, 0) << tar.stderr;
  const struct {
    std::string name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {{"Velmora-2.0.33.tar.gz", testing::readBytes(gzipped)}, {"Velmora-2.0.33.zip", package()}};
  for (const auto& c : cases) {
    const fs::path named = archive.parent_path() / c.name;
    const InstallError streaming = streamedFailure(c.bytes, kGenerous, named);
    EXPECT_EQ(streaming.kind(), InstallError::Case::extractFailed) << c.name;
    // A folder of its own for the sequential route, so the check below that the streaming folder
    // does not exist still speaks for streaming alone.
    testing::TempDir other;
    testing::writeBytes(other / named.filename(), c.bytes);
    try {
      Installer::extract(other / named.filename(), other / "work", arch);
      ADD_FAILURE() << c.name << " was unpacked after the download";
    } catch (const InstallError& sequential) {
      // The texts are compared with each other, not with a fixed string, so the wording may change
      // as long as both routes share it.
      EXPECT_EQ(streaming.errorDescription(), sequential.errorDescription()) << c.name;
    }
    EXPECT_FALSE(fs::exists(folder)) << c.name;
    EXPECT_TRUE(testing::childProcesses().empty()) << c.name;
  }
}

TEST_F(StreamingUnpack, ABombBelowAPathPastPathMaxStopsAtTheLimit) {
  fixtures::PackageRecipe bomb;
  bomb.hostility = fixtures::Hostility::deepBomb;
  bomb.bombBytes = 32 * 1024 * 1024;
  // 32 MiB of content against a limit of 4 MiB: unpacking has to be cut off well before its end.
  const InstallError error = streamedFailure(package(bomb), 4 * 1024 * 1024);
  EXPECT_NE(error.errorDescription().find("超过上限"), std::string::npos) << error.errorDescription();
  EXPECT_TRUE(testing::entryNames(folder).empty());
}

TEST_F(StreamingUnpack, UnpacksWhatArrivesInPiecesIntoTheSameBundleAsAfterTheDownload) {
  const auto bytes = package();
  const InstallPlan plan = streamed(bytes);
  EXPECT_EQ(plan.extractedApp, folder / "Velmora.app");
  EXPECT_TRUE(plan.extractedAppIsDisposable);

  testing::TempDir other;
  const fs::path whole = other / "Velmora-2.0.33.tar.xz";
  testing::writeBytes(whole, bytes);
  // The same bytes, unpacked from a complete file, give the reference tree for the comparison.
  const InstallPlan afterwards = Installer::extract(whole, other.path(), arch);
  EXPECT_EQ(testing::treeContents(plan.extractedApp), testing::treeContents(afterwards.extractedApp));
  EXPECT_TRUE(testing::childProcesses().empty());
}

TEST_F(StreamingUnpack, AbandoningMidwayEndsTarAndRemovesWhatItUnpacked) {
  const auto bytes = package();
  {
    StreamingUnpacker unpacker(archive, folder, kGenerous, {});
    // With half of the package delivered and no end announced, tar stays blocked on its input.
    SlowWriter writer(bytes, unpacker.input(), bytes.size() / 2);
    writer.join();
    // tar is started in the background, hence the wait. Abandoning before it runs would not show
    // that it is ended.
    ASSERT_TRUE(testing::eventually([&] { return !testing::childProcesses().empty(); }, 10s))
        << "tar should be waiting for the rest";
    unpacker.abandon();
    // Checked without waiting: by the time abandon() returns, tar must be gone and the folder
    // removed.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(testing::childProcesses().empty());
    unpacker.abandon();  // again: nothing more to do
  }
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(StreamingUnpack, AStopEndsItAsACancel) {
  const auto bytes = package();
  stop_source stop;
  StreamingUnpacker unpacker(archive, folder, kGenerous, stop.get_token());
  SlowWriter writer(bytes, unpacker.input(), bytes.size() / 2);
  writer.join();
  stop.request_stop();
  // Announced although half the bytes are missing. finish() refuses an archive that is not
  // complete with an InstallError, which would hide the Cancelled expected here.
  unpacker.archiveComplete(static_cast<std::int64_t>(bytes.size()));
  try {
    unpacker.finish();
    FAIL() << "finished although stopped";
  } catch (const Cancelled&) {
  }
  EXPECT_TRUE(testing::childProcesses().empty());
}

// tar's time is its own: waiting for a download slower than that whole time costs it nothing,
// and the rest of the archive is still unpacked.
TEST_F(StreamingUnpack, TarWaitingForTheDownloadLongerThanItsTimeStillUnpacksTheRest) {
  constexpr auto kTarTime = 2s;
  const auto bytes = package();
  const auto started = std::chrono::steady_clock::now();
  StreamingUnpacker unpacker(archive, folder, kGenerous, {}, std::chrono::duration<double>(kTarTime).count());
  handOver(*unpacker.input(), bytes, 0, bytes.size() / 2);
  std::this_thread::sleep_until(started + 2 * kTarTime + 500ms);
  ASSERT_FALSE(testing::childProcesses().empty()) << "tar ended while it waited for the download";
  handOver(*unpacker.input(), bytes, bytes.size() / 2, bytes.size());
  unpacker.archiveComplete(static_cast<std::int64_t>(bytes.size()));
  const InstallPlan plan = Installer::finishExtraction(unpacker, arch);
  EXPECT_TRUE(fs::is_regular_file(plan.extractedApp / "Contents" / "Info.plist"));
  EXPECT_TRUE(testing::childProcesses().empty());
}

// The clock runs while tar holds back bytes it was handed and once it has the whole archive: a
// tar that stops reading does not hold up the download for ever, one that does not end after
// its input is not waited for; both fail as too slow and are gone.
TEST_F(StreamingUnpack, ATarThatStopsReadingOrDoesNotEndIsStoppedOnceItsTimeIsUp) {
  const struct {
    const char* name;
    std::string script;
  } cases[] = {{"stops reading", "exec sleep 60"}, {"does not end after its input", "cat > /dev/null\nexec sleep 60"}};
  // Far more than the pipe to tar holds.
  const std::vector<std::uint8_t> bytes(1024 * 1024, 'x');
  for (const auto& c : cases) {
    ToolTable tools = systemToolTable();
    tools.tarStream = {testing::writeScript(root / "bin", "tar", c.script).string(), {}, {}};
    const ScopedToolTable standIn(tools);
    StreamingUnpacker unpacker(archive, folder, kGenerous, {}, 1);
    handOver(*unpacker.input(), bytes, 0, bytes.size());
    unpacker.archiveComplete(static_cast<std::int64_t>(bytes.size()));
    try {
      unpacker.finish();
      ADD_FAILURE() << c.name << ": finished";
    } catch (const InstallError& error) {
      EXPECT_EQ(error.errorDescription(), "解压失败：tar 在 1 秒内没有结束") << c.name;
    }
    EXPECT_TRUE(testing::childProcesses().empty()) << c.name;
  }
}

TEST_F(StreamingUnpack, FinishingBeforeTheDownloadIsCompleteIsRefused) {
  StreamingUnpacker unpacker(archive, folder, kGenerous, {});
  // No bytes and no archiveComplete. The refusal is an exception, and the unpacker is still alive
  // when the next line looks for children, so the cleanup cannot be left to its destructor.
  EXPECT_THROW(unpacker.finish(), InstallError);
  EXPECT_TRUE(testing::childProcesses().empty());
}

TEST_F(StreamingUnpack, ACorruptStreamFailsUnpacking) {
  auto bytes = package();
  // Inverting all bits guarantees a different byte. The length stays the same, so the announced
  // size still fits and the failure has to come from the content.
  bytes[bytes.size() / 2] ^= 0xFF;
  EXPECT_EQ(streamedFailure(bytes).kind(), InstallError::Case::extractFailed);
}

TEST_F(StreamingUnpack, ADecompressionBombStopsAtTheLimit) {
  fixtures::PackageRecipe bomb;
  bomb.hostility = fixtures::Hostility::bomb;
  bomb.bombBytes = 64 * 1024 * 1024;
  // 64 MiB of content against a limit of 8 MiB.
  const InstallError error = streamedFailure(package(bomb), 8 * 1024 * 1024);
  EXPECT_EQ(error.kind(), InstallError::Case::extractFailed);
  EXPECT_NE(std::string(error.what()).find("超过上限"), std::string::npos) << error.what();
  EXPECT_TRUE(testing::entryNames(folder).empty());
}

TEST_F(StreamingUnpack, AHostileBundleIsRefusedAsAfterTheDownload) {
  fixtures::PackageRecipe escaping;
  escaping.hostility = fixtures::Hostility::escapingSymlink;
  // The stream is intact and the limit is the generous default, so what gets refused is the
  // bundle's content.
  EXPECT_EQ(streamedFailure(package(escaping)).kind(), InstallError::Case::extractFailed);
}

}  // namespace
}  // namespace velmora
