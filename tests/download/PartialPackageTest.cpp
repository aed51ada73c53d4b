// The package file as it is put together: a file that cannot be used is refused with the
// reason it has, and no descriptor is left behind.
#include "download/PartialPackage.h"

#include <gtest/gtest.h>
#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <system_error>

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

}  // namespace
}  // namespace velmora
