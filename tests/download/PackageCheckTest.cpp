// The final check of a package file: the size of the bytes that were hashed, then their digest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "DownloadTestSupport.h"
#include "download/DownloadError.h"
#include "download/PackageCheck.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

class PackageCheck : public ::testing::Test {
 protected:
  static constexpr std::int64_t kSize = 10'000;
  testing::TempDir dir;
  std::filesystem::path file = dir / "Velmora-2.0.33-arm64.tar.xz";
  std::string digest = [this] {
    std::ofstream(file, std::ios::binary) << testing::patternBytes(kSize);
    return testing::sha256sumOf(file);
  }();
};

// A file one byte longer or shorter than announced fails on its size, even with the right digest
// (the announcement is of the file's own digest here).
TEST_F(PackageCheck, AFileOneByteOffTheAnnouncedSizeIsASizeMismatchEvenWithItsOwnDigest) {
  for (const std::int64_t announced : {kSize - 1, kSize + 1, std::int64_t{0}, std::int64_t{1}, 2 * kSize}) {
    try {
      verifyPackage(kSize, digest, {announced, digest});
      ADD_FAILURE() << "a file of " << kSize << " bytes passed as " << announced;
    } catch (const DownloadError& error) {
      const auto* mismatch = error.as<DownloadError::SizeMismatch>();
      ASSERT_NE(mismatch, nullptr) << error.errorDescription();
      EXPECT_EQ(mismatch->expected, announced);
      EXPECT_EQ(mismatch->actual, kSize);
    }
  }
}

TEST_F(PackageCheck, TheRightSizeAndDigestPassInEitherLetterCase) {
  EXPECT_NO_THROW(verifyPackage(kSize, digest, {kSize, digest}));
  EXPECT_NO_THROW(verifyPackage(kSize, digest, {kSize, upper(digest)}));
  EXPECT_NO_THROW(verifyPackage(kSize, upper(digest), {kSize, digest}));
  // What was not announced is not compared.
  EXPECT_NO_THROW(verifyPackage(kSize, digest, {std::nullopt, digest}));
  EXPECT_NO_THROW(verifyPackage(kSize, digest, {kSize, std::nullopt}));
}

TEST_F(PackageCheck, TheRightSizeWithAnotherDigestIsAChecksumMismatch) {
  std::string other = digest;
  other[63] = other[63] == '0' ? '1' : '0';
  try {
    verifyPackage(kSize, digest, {kSize, other});
    FAIL() << "another digest passed";
  } catch (const DownloadError& error) {
    const auto* mismatch = error.as<DownloadError::ChecksumMismatch>();
    ASSERT_NE(mismatch, nullptr) << error.errorDescription();
    EXPECT_EQ(mismatch->expected, other);
    EXPECT_EQ(mismatch->actual, digest);
  }
}

}  // namespace
}  // namespace velmora
