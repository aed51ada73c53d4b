// The partial package's place in the user's cache: one run holds it at a time, and what
// another run holds is never swept away.
#include "download/PartialCache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/mount.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Sixty-four characters is the length of a SHA-256 in hex. The two values only have to differ, so
// that each gets a folder of its own.
const std::string kDigest(64, 'c');
const std::string kOtherDigest(64, 'd');
constexpr std::int64_t kSize = 1000;
const fs::path kName = "Velmora-2.0.33.tar.xz";

// The order of the members matters: root comes first because home and folder are built from its
// path, and home points the cache into root before a test body runs.
class PartialCacheTest : public ::testing::Test {
 protected:
  testing::TempDir root;
  testing::ScopedEnvironment on{"VELMORA_PARTIAL_CACHE", "1"};
  testing::ScopedEnvironment home{"XDG_CACHE_HOME", (root / "cache").string()};
  const fs::path folder = root / "cache" / PartialCache::kBundleId;

  // The size is part of the name, so one digest with two sizes gives two folders: here 64 times
  // "c" between "partial-" and "-1000".
  static fs::path holder(const std::string& digest) { return "partial-" + digest + "-" + std::to_string(kSize); }
  // Writes through the descriptor the run holds, not through the path. A failed ASSERT here
  // returns from this helper only, and the test goes on.
  static void write(KeptPartial& kept, const std::string& bytes) {
    ASSERT_EQ(::write(kept.file().descriptor.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
};

TEST_F(PartialCacheTest, ASecondRunOfTheSamePackageWorksWithoutTheCacheUntilTheFirstLetsGo) {
  {
    // Lives until the inner block ends. Its destruction is what lets the later prepare succeed.
    std::optional<KeptPartial> first = PartialCache::prepare(kDigest, kSize, kName);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->file().path, folder / holder(kDigest) / kName);
    write(*first, "kept bytes");
    EXPECT_FALSE(PartialCache::prepare(kDigest, kSize, kName)) << "two runs share one partial";
    EXPECT_EQ(fs::file_size(first->file().path), 10u) << "the second run touched the first one's bytes";
  }
  std::optional<KeptPartial> next = PartialCache::prepare(kDigest, kSize, kName);
  ASSERT_TRUE(next);
  EXPECT_EQ(fs::file_size(next->file().path), 10u) << "what the first run kept was lost";
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be exactly
  // 0700.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(PartialCacheTest, AnotherReleasesPartialGoesUnlessAnotherRunHoldsIt) {
  std::optional<KeptPartial> other = PartialCache::prepare(kOtherDigest, kSize, kName);
  ASSERT_TRUE(other);
  write(*other, "another release");
  {
    const std::optional<KeptPartial> ours = PartialCache::prepare(kDigest, kSize, kName);
    ASSERT_TRUE(ours);
    EXPECT_TRUE(fs::exists(folder / holder(kOtherDigest) / kName)) << "a partial in use was swept";
  }
  // Destroys the holder while its file stays on disk, so the prepare below meets a partial that
  // nobody holds.
  other.reset();
  const std::optional<KeptPartial> ours = PartialCache::prepare(kDigest, kSize, kName);
  ASSERT_TRUE(ours);
  EXPECT_FALSE(fs::exists(folder / holder(kOtherDigest))) << "more than one partial is kept";
}

TEST_F(PartialCacheTest, ForgettingRemovesThePartialThroughTheFoldersHeld) {
  std::optional<KeptPartial> kept = PartialCache::prepare(kDigest, kSize, kName);
  ASSERT_TRUE(kept);
  write(*kept, "bytes");
  // The cache folder is moved away and a link to the user's files put in its place: the
  // removal still finds the partial it holds, and nothing of the user's.
  const fs::path documents = root / "Documents";
  // The same relative names exist under the link, so a removal that went by path would hit this
  // file.
  fs::create_directories(documents / holder(kDigest));
  std::ofstream(documents / holder(kDigest) / kName) << "the user's own";
  fs::rename(folder, root / "moved");
  fs::create_directory_symlink(documents, folder);
  kept->forget();
  EXPECT_FALSE(fs::exists(root / "moved" / holder(kDigest)));
  EXPECT_TRUE(fs::exists(documents / holder(kDigest) / kName));
}

// A cache on a volume too small for the package gives way to the work folder, and frees what
// it kept of the package there.
TEST_F(PartialCacheTest, ACacheTooSmallForThePackageGivesWayAndFreesItsPart) {
#ifndef __linux__
  GTEST_SKIP() << "the small volume is a Linux tmpfs";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const fs::path cache = root / "cache";
  fs::create_directories(cache);
  if (::mount("tmpfs", cache.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  // Runs on every way out of the test body, before the fixture deletes root. MNT_DETACH takes the
  // mount away even while something in it is still open.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{cache};
  constexpr std::int64_t kLarge = 3'000'000;
  const fs::path holder = folder / ("partial-" + kDigest + "-" + std::to_string(kLarge));
  {
    // Shows that the volume works as a cache: 500,000 bytes fit into 1,048,576, so the refusal
    // below comes from the size.
    std::optional<KeptPartial> small = PartialCache::prepare(kDigest, 500'000, kName);
    ASSERT_TRUE(small) << "a package that fits is kept";
  }
  fs::create_directories(holder);
  // Even with these 200,000 bytes counted, 2,800,000 are still to come, more than the whole volume
  // holds.
  std::ofstream(holder / kName) << std::string(200'000, 'x');

  EXPECT_FALSE(PartialCache::prepare(kDigest, kLarge, kName));
  EXPECT_FALSE(fs::exists(holder)) << "the part kept of a package that cannot fit stays";
#endif
}

}  // namespace
}  // namespace velmora
