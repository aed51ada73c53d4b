#include <gtest/gtest.h>

#include <fstream>

#include "download/BackgroundHasher.h"
#include "download/DownloadTestSupport.h"
#include "download/SHA256Hasher.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

// FIPS 180-4 example digests.
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kTwoBlocks = "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
constexpr const char* kTwoBlockMessage = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

TEST(SHA256Hasher, GivesTheStandardDigestsWhateverTheBlocking) {
  SHA256Hasher whole;
  whole.update("abc");
  EXPECT_EQ(whole.finalize(), kAbc);

  SHA256Hasher bytewise;
  for (char c : std::string("abc")) bytewise.update(&c, 1);
  EXPECT_EQ(bytewise.finalize(), kAbc);

  EXPECT_EQ(SHA256Hasher().finalize(), kEmpty);

  SHA256Hasher twoBlocks;
  twoBlocks.update(kTwoBlockMessage);
  EXPECT_EQ(twoBlocks.finalize(), kTwoBlocks);
}

// Blocks of odd sizes that straddle SHA-256's 64-byte blocks and the background hasher's
// 1 MiB buffers, over a file whose digest sha256sum computes in one go.
class LargeFileDigest : public ::testing::Test {
 protected:
  void SetUp() override {
    content_ = testing::patternBytes(5 * 1024 * 1024 + 333);
    std::ofstream(dir_ / "large.bin", std::ios::binary) << content_;
    expected_ = testing::sha256sumOf(dir_ / "large.bin");
  }

  template <class Hasher>
  std::string hashInOddBlocks(Hasher& hasher) {
    const std::size_t sizes[] = {1, 63, 65, 4093, 65537, 1048577, 3 * 1048576 + 5};
    std::size_t offset = 0;
    for (std::size_t i = 0; offset < content_.size(); ++i) {
      const std::size_t count = std::min(sizes[i % std::size(sizes)], content_.size() - offset);
      hasher.update(content_.data() + offset, count);
      offset += count;
    }
    return hasher.finalize();
  }

  testing::TempDir dir_;
  std::string content_;
  std::string expected_;
};

TEST_F(LargeFileDigest, StreamedOnTheCallingThread) {
  SHA256Hasher hasher;
  EXPECT_EQ(hashInOddBlocks(hasher), expected_);
}

TEST_F(LargeFileDigest, StreamedToTheBackgroundHasher) {
  BackgroundHasher hasher;
  EXPECT_EQ(hashInOddBlocks(hasher), expected_);
}

TEST(BackgroundHasher, HashesNothingAndPartialBlocks) {
  BackgroundHasher empty;
  EXPECT_EQ(empty.finalize(), kEmpty);
  BackgroundHasher small;
  small.update("abc", 3);
  EXPECT_EQ(small.finalize(), kAbc);
}

}  // namespace
}  // namespace velmora
