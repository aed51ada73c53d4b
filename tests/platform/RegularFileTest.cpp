// Files that come from a package are read without following a link, without waiting on a
// FIFO and within a size cap; the property-list reader reads Info.plist that way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/PropertyList.h"
#include "platform/RegularFile.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

std::string plistWithPadding(std::size_t padding) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleExecutable</key><string>Velmora</string></dict></plist>\n" +
         std::string(padding, ' ');
}

std::error_code refusalOf(const fs::path& file) {
  try {
    readPropertyListText(file, "CFBundleExecutable");
  } catch (const fs::filesystem_error& e) {
    return e.code();
  }
  return {};
}

class SafeRead : public ::testing::Test {
 protected:
  testing::TempDir root;
  fs::path plist = root / "Info.plist";
  void SetUp() override { std::ofstream(plist) << plistWithPadding(0); }
};

TEST_F(SafeRead, ALinkIsNotFollowedEvenToAGoodFile) {
  fs::create_symlink(plist, root / "link.plist");
  EXPECT_EQ(refusalOf(root / "link.plist"),
            std::make_error_code(std::errc::too_many_symbolic_link_levels));
  EXPECT_EQ(readPropertyListText(plist, "CFBundleExecutable"), "Velmora");
}

TEST_F(SafeRead, AFolderOrADeviceIsNoRegularFile) {
  EXPECT_EQ(refusalOf(root.path()), std::make_error_code(std::errc::invalid_argument));
  // /dev/zero would be read until memory runs out; /dev/null is a device that ends.
  EXPECT_EQ(refusalOf("/dev/null"), std::make_error_code(std::errc::invalid_argument));
}

// A writer stands ready, so a reader that opened the FIFO would get a good property list and
// not hang: it must be refused all the same, as a FIFO.
TEST_F(SafeRead, AFifoIsRefusedWithoutWaitingForIt) {
  const fs::path fifo = root / "fifo.plist";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ::signal(SIGPIPE, SIG_IGN);  // the writer may find no reader left
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    const std::string text = plistWithPadding(0);
    [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
    ::close(fd);
  });
  EXPECT_EQ(refusalOf(fifo), std::make_error_code(std::errc::invalid_argument));
  // Lets the writer's open return if the refusal came before it.
  const int unblock = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  ::close(unblock);
}

TEST_F(SafeRead, AnInfoPlistOfMoreThanOneMebibyteIsRefused) {
  const std::size_t base = plistWithPadding(0).size();
  std::ofstream(plist, std::ios::trunc) << plistWithPadding(kMaxPropertyListBytes - base);
  EXPECT_EQ(readPropertyListText(plist, "CFBundleExecutable"), "Velmora");
  std::ofstream(plist, std::ios::trunc) << plistWithPadding(kMaxPropertyListBytes - base + 1);
  EXPECT_EQ(refusalOf(plist), std::make_error_code(std::errc::file_too_large));
}

}  // namespace
}  // namespace velmora
