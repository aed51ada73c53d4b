// The package file as it is put together: a file that cannot be used is refused with the
// reason it has, and no descriptor is left behind.
#include "download/PartialPackage.h"

#include <gtest/gtest.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>

#include "download/DownloadTestSupport.h"
#include "download/SHA256Hasher.h"
#include "support/OpenDescriptors.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(PartialPackageFile, AKeptFileThatCannotBeReadIsRefusedWithItsReasonAndClosed) {
  testing::TempDir dir;
  const fs::path file = dir / "p.tar.xz";
  std::ofstream(file, std::ios::binary) << std::string(5000, 'k');
  const auto before = testing::openDescriptorsBesides(-1);
  try {
    // Opened for writing only: the kept bytes cannot be read for the digest.
    PartialPackage partial(KeptFile{file, OwnedDescriptor(::open(file.c_str(), O_WRONLY | O_CLOEXEC))}, 5000);
    partial.takeInKeptBytes();
    ADD_FAILURE() << "a kept file that cannot be read was taken";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EBADF) << error.what();
  }
  EXPECT_EQ(testing::openDescriptorsBesides(-1), before) << "the kept file's descriptor was left open";
}

TEST(PartialPackageFile, ALinkInThePackagesPlaceIsNeverWrittenThrough) {
  testing::TempDir dir;
  std::ofstream(dir / "letter.txt") << "Dear reader";
  fs::create_symlink(dir / "letter.txt", dir / "p.tar.xz");
  EXPECT_THROW(PartialPackage(dir / "p.tar.xz"), std::system_error);
  std::ifstream letter(dir / "letter.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(letter), {}), "Dear reader");
}

// A restart empties the same file and starts the digest afresh: a file closed after a finished
// answer can still start over, as when the final check rejects what several answers made.
TEST(PartialPackageFile, ARestartAfterACloseEmptiesTheSameFile) {
  testing::TempDir dir;
  PartialPackage partial(dir / "p.tar.xz");
  ASSERT_EQ(partial.append("wrong", 5), 0);
  partial.digest();
  ASSERT_EQ(partial.close(), 0);
  partial.restart();
  ASSERT_EQ(partial.append("abc", 3), 0);
  EXPECT_EQ(partial.digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(partial.close(), 0);
  EXPECT_EQ(fs::file_size(dir / "p.tar.xz"), 3u);
}

std::string sha256Of(const std::string& bytes) {
  SHA256Hasher hasher;
  hasher.update(bytes);
  return hasher.finalize();
}

std::string contentsOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Reads a follower to its end on a thread of its own, as the unpacker does.
class FollowerReader {
 public:
  FollowerReader() : thread_([this] {
      while (const auto block = channel->next({})) bytes.append(block->data(), block->size);
    }) {}
  ~FollowerReader() {
    channel->drop();
    if (thread_.joinable()) thread_.join();
  }
  std::string read() {
    thread_.join();
    return bytes;
  }

  const std::shared_ptr<BlockChannel> channel = std::make_shared<BlockChannel>();

 private:
  std::string bytes;
  std::thread thread_;
};

// Pieces of every size, across block boundaries and past the blocks in flight: the file, the
// digest and the follower get the same bytes in the same order, while the file is written and
// the digest computed at the same time.
TEST(PartialPackageFile, EveryByteReachesTheFileTheDigestAndTheFollowerInOrder) {
  testing::TempDir dir;
  const std::string data = testing::patternBytes(11 * 1'048'576 + 12'345, 7);
  PartialPackage partial(dir / "p.tar.xz");
  FollowerReader follower;
  partial.follow(follower.channel);
  const std::size_t pieces[] = {1, 4'095, 65'537, 262'144, 1'048'576, 1'048'577, 3 * 1'048'576 + 5};
  for (std::size_t at = 0, i = 0; at < data.size(); ++i) {
    const std::size_t size = std::min(pieces[i % std::size(pieces)], data.size() - at);
    ASSERT_EQ(partial.append(data.data() + at, size), 0) << "at " << at;
    at += size;
  }
  EXPECT_EQ(partial.size(), static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(partial.digest(), sha256Of(data));
  ASSERT_EQ(partial.close(), 0);
  EXPECT_TRUE(contentsOf(dir / "p.tar.xz") == data) << "the file differs from what was appended";
  EXPECT_TRUE(follower.read() == data) << "the follower saw other bytes";
  EXPECT_EQ(follower.channel->total(), static_cast<std::int64_t>(data.size()));
}

// A write that fails halfway through a block (here: past the process's file-size limit) keeps
// what went into the file, and only that: the package ends there, the digest agrees, and once
// the limit is gone the rest appended from there makes the whole package.
TEST(PartialPackageFile, AWriteThatFailsHalfwayKeepsWhatWentThroughAndNothingElse) {
  testing::TempDir dir;
  const std::string data = testing::patternBytes(3 * 1'048'576, 9);
  constexpr std::int64_t kLimit = 1'500'000;
  PartialPackage partial(dir / "p.tar.xz");
  {
    testing::FileSizeLimit limit(kLimit);
    ASSERT_TRUE(limit.inForce());
    int error = 0;
    for (std::size_t at = 0; at < data.size() && error == 0; at += 262'144) {
      error = partial.append(data.data() + at, 262'144);
    }
    if (error == 0) error = partial.flush();
    EXPECT_EQ(error, EFBIG);
  }
  ASSERT_EQ(partial.size(), kLimit) << "the package does not end where the file does";
  EXPECT_EQ(fs::file_size(dir / "p.tar.xz"), static_cast<std::uintmax_t>(kLimit));
  ASSERT_EQ(partial.append(data.data() + kLimit, data.size() - static_cast<std::size_t>(kLimit)), 0);
  EXPECT_EQ(partial.digest(), sha256Of(data));
  ASSERT_EQ(partial.close(), 0);
  EXPECT_TRUE(contentsOf(dir / "p.tar.xz") == data) << "the file is not the whole package";
}

}  // namespace
}  // namespace velmora
