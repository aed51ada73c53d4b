#include <gtest/gtest.h>

#include <fstream>

#include <thread>

#include "download/PartialPackage.h"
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

// The package file's own hashing: on a thread of its own, over the blocks it shares with a
// follower, which sees the very same bytes in the same order.
struct AppendingPackage {
  PartialPackage& package;
  void update(const char* data, std::size_t size) { ASSERT_EQ(package.append(data, size), 0); }
  std::string finalize() { return package.digest(); }
};

// The follower reads only once the package is complete and gone: what it had not read yet is
// still its own.
TEST_F(LargeFileDigest, AppendedToAPartialPackageWithAFollower) {
  auto follower = std::make_shared<BlockChannel>();
  {
    PartialPackage package(dir_ / "copy.bin");
    package.follow(follower);
    AppendingPackage appending{package};
    EXPECT_EQ(hashInOddBlocks(appending), expected_);
  }
  std::string followed;
  while (auto block = follower->next({})) followed.append(block->data(), block->size);
  EXPECT_TRUE(followed == content_) << "the follower saw other bytes";
  EXPECT_EQ(follower->total(), static_cast<std::int64_t>(content_.size()));
  EXPECT_EQ(testing::sha256sumOf(dir_ / "copy.bin"), expected_);
}

// Kept bytes of an earlier file are hashed (and given to a follower) before the rest; a restart
// forgets them.
TEST_F(LargeFileDigest, AKeptStartIsContinuedAndARestartForgetsIt) {
  const std::size_t kept = 3 * 1048576 + 17;
  std::ofstream(dir_ / "partial.bin", std::ios::binary) << content_.substr(0, kept) << "stale tail";
  PartialPackage package(dir_ / "partial.bin", static_cast<std::int64_t>(kept));
  EXPECT_EQ(package.size(), static_cast<std::int64_t>(kept));
  auto follower = std::make_shared<BlockChannel>();
  std::string followed;
  std::thread reader([&] {
    while (auto block = follower->next({})) followed.append(block->data(), block->size);
  });
  package.follow(follower);
  ASSERT_EQ(package.append(content_.data() + kept, content_.size() - kept), 0);
  EXPECT_EQ(package.digest(), expected_);
  reader.join();
  EXPECT_TRUE(followed == content_);

  PartialPackage again(dir_ / "partial.bin", static_cast<std::int64_t>(kept));
  again.restart();
  EXPECT_EQ(again.size(), 0);
  ASSERT_EQ(again.append("abc", 3), 0);
  EXPECT_EQ(again.digest(), kAbc);
  EXPECT_EQ(testing::readFile(dir_ / "partial.bin"), "abc");
}

TEST(PartialPackageDigest, OfNothingAndOfLessThanABlock) {
  testing::TempDir dir;
  PartialPackage empty(dir / "empty");
  EXPECT_EQ(empty.digest(), kEmpty);
  PartialPackage small(dir / "small");
  ASSERT_EQ(small.append("abc", 3), 0);
  EXPECT_EQ(small.digest(), kAbc);
}

}  // namespace
}  // namespace velmora
