#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/mount.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <cstring>

#include "download/DownloadError.h"
#include "download/DownloadTestSupport.h"
#include "download/Downloader.h"
#include "support/CloseFailingVolume.h"
#include "support/LocalHttpServer.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

using testing::LocalHttpServer;

// Larger than both the 1,048,576-byte volume and the 1,000,000-byte limit used below, so those
// writes fail partway through the body.
constexpr std::size_t kBodySize = 3'000'000;

class DownloaderWriteFailureTest : public ::testing::Test {
 protected:
  void SetUp() override { server_.route("/p.tar.xz", {.body = testing::patternBytes(kBodySize)}); }
  HttpUrl url() const { return testing::httpUrl(server_.url("/p.tar.xz")); }

  LocalHttpServer server_;
  testing::TempDir temp_;
  testing::ProgressLog log_;
};

// A real full volume: a 1 MiB tmpfs (root only). The pre-flight check does not catch it
// because the caller gives no size.
TEST_F(DownloaderWriteFailureTest, AVolumeThatFillsUpEndsWithDiskFull) {
#ifndef __linux__
  GTEST_SKIP() << "the small volume is a Linux tmpfs";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const auto volume = temp_ / "small-volume";
  std::filesystem::create_directory(volume);
  if (::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  // Unmounts on every way out, including the early return of a failed assertion, and before the
  // fixture removes the temporary directory. The detach flag lets the unmount succeed even while
  // something on the volume is in use.
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{volume};

  Downloader downloader(log_.handler());
  try {
    downloader.download(url(), std::nullopt, volume);
    FAIL() << "a download larger than the volume was reported complete";
  } catch (const DownloadError& error) {
    const auto* full = error.as<DownloadError::DiskFull>();
    ASSERT_NE(full, nullptr) << error.what();
    // The caller gave no size, so the figure is 3 * 3,000,000 = 9,000,000, taken from the
    // response.
    EXPECT_EQ(full->needed, 3 * static_cast<std::int64_t>(kBodySize)) << "threefold the server's length";
    EXPECT_LT(full->free, 1024 * 1024);
  }
  // The partial file stays on disk; it must be shorter than the body, and no report may claim the
  // full count.
  EXPECT_LT(std::filesystem::file_size(volume / "p.tar.xz"), kBodySize);
  for (const auto& report : log_.entries()) EXPECT_LT(report.progress.received, static_cast<std::int64_t>(kBodySize));
#endif
}

// Any other failed write (here: past the process's file-size limit) is the file-system
// error it is, never a short file reported as complete.
TEST_F(DownloaderWriteFailureTest, OtherWriteFailuresPassThroughAsTheSystemError) {
  const testing::FileSizeLimit limit(1'000'000);
  ASSERT_TRUE(limit.inForce());

  Downloader downloader(log_.handler());
  try {
    downloader.download(url(), std::nullopt, temp_.path());
    FAIL() << "a download past the file-size limit was reported complete";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::file_too_large) << error.what();
  }
  EXPECT_LE(std::filesystem::file_size(temp_ / "p.tar.xz"), 1'000'000u);
}

// Bytes still on their way to the file when the answer ends are written then: a failure there
// fails the download as any other write does, never as a complete file.
TEST_F(DownloaderWriteFailureTest, AFailedWriteOfTheLastBytesFailsTheDownload) {
  server_.route("/small.tar.xz", {.body = testing::patternBytes(800'000)});
  const testing::FileSizeLimit limit(500'000);
  ASSERT_TRUE(limit.inForce());

  Downloader downloader(log_.handler());
  try {
    downloader.download(testing::httpUrl(server_.url("/small.tar.xz")), std::nullopt, temp_.path());
    FAIL() << "a download past the file-size limit was reported complete";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::file_too_large) << error.what();
  }
  EXPECT_EQ(std::filesystem::file_size(temp_ / "small.tar.xz"), 500'000u);
}

// A network file system may accept every write and report the failure only when the file is
// closed: the route fails like any failed write, never as a complete file.
TEST_F(DownloaderWriteFailureTest, AFailedCloseFailsTheRoute) {
  for (const int closeError : {ENOSPC, EIO, EDQUOT}) {
    SCOPED_TRACE(std::strerror(closeError));
    std::optional<testing::CloseFailingVolume> volume;
    try {
      volume.emplace(closeError);
    } catch (const testing::CloseFailingVolume::Unavailable& why) {
      GTEST_SKIP() << why.what();
    }
    Downloader downloader(log_.handler());
    try {
      downloader.download(url(), std::nullopt, volume->path());
      ADD_FAILURE() << "a file whose close failed was reported complete";
    } catch (const DownloadError& error) {
      const auto* full = error.as<DownloadError::DiskFull>();
      ASSERT_NE(full, nullptr) << error.what();
      EXPECT_TRUE(closeError == ENOSPC || closeError == EDQUOT) << "a quota counts as a full disk";
      EXPECT_EQ(full->needed, 3 * static_cast<std::int64_t>(kBodySize));
    } catch (const std::system_error& error) {
      EXPECT_EQ(closeError, EIO);
      EXPECT_EQ(error.code().value(), closeError) << error.what();
    }
    EXPECT_EQ(volume->bytesWritten(), kBodySize) << "every write went through";
    EXPECT_EQ(volume->failedCloses(), 1);
  }
}

}  // namespace
}  // namespace velmora
