// The partial package lives in the user's cache folder, which is reached through paths that
// someone else may have prepared: whatever is planted there, no file outside the cache changes,
// and the run ends, installed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>

#include "pipeline/InstallPipeline.h"
#include "pipeline/InstallWorld.h"
#include "support/ScopedEnvironment.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = PipelineOutcome::Kind;
using testing::InstallWorld;
using testing::releaseService;

// Every entry below `root` with its kind, mode, owner and content.
std::map<std::string, std::string> describeTree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  const auto describe = [&](const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return;
    std::string text = std::to_string(info.st_mode) + " " + std::to_string(info.st_uid);
    if (S_ISREG(info.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      text += " " + std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    tree[fs::relative(path, root.parent_path()).string()] = text;
  };
  describe(root);
  for (const auto& entry : fs::recursive_directory_iterator(root)) describe(entry.path());
  return tree;
}

struct Planted {
  fs::path cache;      // XDG_CACHE_HOME
  fs::path folder;     // the installer's folder in it
  fs::path holder;     // this package's folder in that
  fs::path file;       // the partial package in that
  fs::path documents;  // the user's own files, outside the cache
  fs::path secret;     // one of them
};

struct Attack {
  const char* name;
  std::function<void(const Planted&)> plant;
  bool needsRoot = false;
};

void PrintTo(const Attack& attack, std::ostream* out) { *out << attack.name; }

const Attack kAttacks[] = {
    {"CacheFolderIsALinkToDocuments",
     [](const Planted& p) {
       fs::create_directories(p.cache);
       fs::create_symlink(p.documents, p.folder);
     }},
    {"PackageFolderIsALinkToDocuments",
     [](const Planted& p) {
       fs::create_directories(p.folder);
       fs::create_symlink(p.documents, p.holder);
     }},
    {"AnotherPackagesFolderIsALinkToDocuments",
     [](const Planted& p) {
       fs::create_directories(p.folder);
       fs::create_symlink(p.documents, p.folder / ("partial-" + std::string(64, 'a') + "-1000"));
     }},
    {"PartialIsALinkToAFileOfTheUsers",
     [](const Planted& p) {
       fs::create_directories(p.holder);
       fs::create_symlink(p.secret, p.file);
     }},
    {"PartialIsAHardLinkToAFileOfTheUsers",
     [](const Planted& p) {
       fs::create_directories(p.holder);
       fs::create_hard_link(p.secret, p.file);
     }},
    {"PartialIsAFifo",
     [](const Planted& p) {
       fs::create_directories(p.holder);
       ASSERT_EQ(::mkfifo(p.file.c_str(), 0600), 0);
     }},
    {"CacheFolderBelongsToAnotherAccount",
     [](const Planted& p) {
       fs::create_directories(p.holder);
       std::ofstream(p.holder / "theirs") << "another account's file";
       for (const fs::path& path : {p.folder, p.holder, p.holder / "theirs"}) {
         ASSERT_EQ(::lchown(path.c_str(), 4242, 4242), 0);
       }
       fs::permissions(p.folder, fs::perms::all);
       // Their folder is where the documents are, as far as this test's checks go.
     },
     true},
};

class PlantedCache : public ::testing::TestWithParam<Attack> {};

TEST_P(PlantedCache, LeavesEverythingOutsideTheCacheAsItWasAndInstalls) {
  const Attack attack = GetParam();
  if (attack.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account";
  InstallWorld world;
  const fs::path fileName = fs::path(world.primaryPath).filename();
  Planted p;
  p.cache = world.root / "cache";
  p.folder = p.cache / "io.velmora.installer";
  p.holder = p.folder / ("partial-" + world.digest + "-" + std::to_string(world.packageBytes.size()));
  p.file = p.holder / fileName;
  p.documents = world.root / "Documents";
  p.secret = p.documents / "letter.txt";
  fs::create_directories(p.documents / "drafts");
  std::ofstream(p.secret) << "Dear reader";
  std::ofstream(p.documents / "drafts" / "note.txt") << "keep me";
  fs::permissions(p.documents, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  attack.plant(p);
  const auto documentsBefore = describeTree(p.documents);
  const bool othersFolder = attack.needsRoot;
  const auto theirsBefore = othersFolder ? describeTree(p.folder) : std::map<std::string, std::string>{};

  const testing::ScopedEnvironment cacheOn("VELMORA_PARTIAL_CACHE", "1");
  const testing::ScopedEnvironment cacheHome("XDG_CACHE_HOME", p.cache.string());
  releaseService().route(world.primaryPath, {.body = world.packageBytes});
  world.answer({{"github", world.primaryPath}}, static_cast<std::int64_t>(world.packageBytes.size()), world.digest);

  auto run = std::async(std::launch::async, [] { return InstallPipeline::run({}, [](const PipelineEvent&) {}); });
  if (run.wait_for(60s) != std::future_status::ready) {
    // Whatever waits on a FIFO is let go, so that the test ends at all.
    const int reader = ::open(p.file.c_str(), O_RDONLY | O_NONBLOCK);
    ADD_FAILURE() << "the run did not end";
    run.wait();
    if (reader >= 0) ::close(reader);
  }
  const PipelineOutcome outcome = run.get();
  EXPECT_EQ(outcome.kind, Kind::installed) << outcome.error.description;
  EXPECT_EQ(describeTree(p.documents), documentsBefore);
  if (othersFolder) {
    EXPECT_EQ(describeTree(p.folder), theirsBefore);
  }
  EXPECT_TRUE(fs::is_regular_file(world.target / "Velmora.app" / "Contents" / "MacOS" / "Velmora"));
  EXPECT_TRUE(world.workDirs().empty());
}

INSTANTIATE_TEST_SUITE_P(Attacks, PlantedCache, ::testing::ValuesIn(kAttacks),
                         [](const auto& info) { return std::string(info.param.name); });

// A cache cleaner removes the partial while it is written: the bytes that were hashed are the
// package all the same, and the run installs instead of blaming the server for a size of 0.
TEST(PartialCacheCleaner, RemovingThePartialMidDownloadCostsNothing) {
  InstallWorld world;
  const fs::path cache = world.root / "cache";
  const testing::ScopedEnvironment cacheOn("VELMORA_PARTIAL_CACHE", "1");
  const testing::ScopedEnvironment cacheHome("XDG_CACHE_HOME", cache.string());
  releaseService().route(world.primaryPath, {.body = world.packageBytes, .pieceSize = 128, .pieceGap = 5ms});
  world.answer({{"github", world.primaryPath}}, static_cast<std::int64_t>(world.packageBytes.size()), world.digest);
  bool removed = false;
  const PipelineOutcome outcome = InstallPipeline::run({}, [&](const PipelineEvent& event) {
    const auto* progress = std::get_if<PipelineEvents::Progress>(&event);
    if (removed || !progress || progress->progress.received == 0) return;
    fs::remove_all(cache / "io.velmora.installer");
    removed = true;
  });
  EXPECT_TRUE(removed);
  EXPECT_EQ(outcome.kind, Kind::installed) << outcome.error.description;
  EXPECT_TRUE(fs::is_regular_file(world.target / "Velmora.app" / "Contents" / "MacOS" / "Velmora"));
  EXPECT_TRUE(world.workDirs().empty());
}

}  // namespace
}  // namespace velmora
