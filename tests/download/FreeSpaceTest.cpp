/*
 * Checks the free-space rule apart from any download: a package needs three times its size. The
 * check takes the capacity query as a parameter, so most cases feed it a fixed figure or a
 * failure, and the real query is tried on temporary folders.
 */
#include <gtest/gtest.h>

#include <system_error>

#include "download/DownloadError.h"
#include "download/FreeSpace.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

// Builds a query that ignores the folder and answers with the given figure, or with none.
VolumeCapacityQuery reporting(std::optional<std::int64_t> free) {
  return [free](const std::filesystem::path&) { return free; };
}

TEST(CheckFreeSpace, NeedsThreeTimesThePackageSize) {
  // Tripled this is 255,424,488: exactly that much free passes, and 255,424,487 is refused.
  const std::int64_t package = 85141496;
  const std::int64_t tripled = 3 * package;
  EXPECT_NO_THROW(checkFreeSpace(package, "/tmp", reporting(tripled)));
  try {
    checkFreeSpace(package, "/tmp", reporting(tripled - 1));
    FAIL() << "one byte short passed";
  } catch (const DownloadError& error) {
    const auto* full = error.as<DownloadError::DiskFull>();
    ASSERT_NE(full, nullptr) << error.what();
    EXPECT_EQ(full->needed, tripled);
    EXPECT_EQ(full->free, tripled - 1);
  }
}

TEST(CheckFreeSpace, AVolumeWithoutAFigureRaisesNoObjection) {
  // An unknown capacity is not treated as zero; even 2^60 bytes pass.
  EXPECT_NO_THROW(checkFreeSpace(std::int64_t{1} << 60, "/tmp", reporting(std::nullopt)));
}

TEST(CheckFreeSpace, AFailingQueryEndsTheCheckWithItsError) {
  const VolumeCapacityQuery failing = [](const std::filesystem::path&) -> std::optional<std::int64_t> {
    throw std::system_error(EIO, std::generic_category(), "volume");
  };
  EXPECT_THROW(checkFreeSpace(1, "/tmp", failing), std::system_error);
  // The real query on a folder that does not exist.
  testing::TempDir dir;
  EXPECT_THROW(checkFreeSpace(1, dir / "missing", availableCapacity), std::system_error);
}

TEST(AvailableCapacity, AgreesWithTheStandardLibrarysFigure) {
  testing::TempDir dir;
  const auto ours = availableCapacity(dir.path());
  ASSERT_TRUE(ours.has_value());
  // Compares with available, the space an ordinary user may fill, and not with the larger free
  // figure that can include reserved blocks.
  const auto theirs = static_cast<std::int64_t>(std::filesystem::space(dir.path()).available);
  // Other processes write meanwhile; the figures must still be the same order of magnitude.
  EXPECT_NEAR(static_cast<double>(*ours), static_cast<double>(theirs), 64.0 * 1024 * 1024);
}

TEST(SpaceNeededFor, SaturatesInsteadOfOverflowing) {
  EXPECT_EQ(spaceNeededFor(100), 300);
  // Half the maximum is about 4.6e18; three times that, 1.4e19, exceeds the 9.2e18 a signed 64-bit
  // value holds, so the result stays at the maximum.
  EXPECT_EQ(spaceNeededFor(std::numeric_limits<std::int64_t>::max() / 2),
            std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace velmora
