/*
 * Builds download errors through their factories and compares the full description, the same text
 * from what(), and the localised key with its arguments. Each error is also read through its
 * UserFacingError base, and a second test takes a payload back out by type.
 */
#include <gtest/gtest.h>

#include "download/DownloadError.h"

namespace velmora {
namespace {

struct ErrorCase {
  DownloadError error;
  std::string description;
  L10nText userText;
};

TEST(DownloadError, EveryCaseDescribesItselfAndNamesItsUserText) {
  // As long as a SHA-256 digest in hex, and different, so swapped expected and actual values would
  // show.
  const std::string digestA(64, 'a');
  const std::string digestB(64, 'b');
  // Sizes use decimal units with one decimal at most: 94425560 gives 94.4 MB and 1000 gives 1 KB.
  // The disk case is one byte short, so both figures read 255.4 MB.
  const ErrorCase cases[] = {
      {DownloadError::http(503), "下载失败：服务器返回 HTTP 503。", {LKey::errHTTP, {"503"}}},
      {DownloadError::http(404), "下载失败：服务器返回 HTTP 404。", {LKey::errHTTP, {"404"}}},
      {DownloadError::network("timed out"), "网络连接失败：timed out", {LKey::errDownload, {}}},
      {DownloadError::sizeMismatch(94425560, 1000),
       "校验不通过：文件大小不符，期望 94.4 MB，实际 1 KB。",
       {LKey::errSize, {"94.4 MB", "1 KB"}}},
      {DownloadError::checksumMismatch(digestA, digestB),
       "校验不通过：SHA-256 不一致。\n期望 " + digestA + "\n实际 " + digestB,
       {LKey::errChecksum, {}}},
      {DownloadError::diskFull(255424488, 255424487),
       "磁盘空间不足：需要约 255.4 MB，当前可用 255.4 MB。",
       {LKey::errDiskFull, {"255.4 MB", "255.4 MB"}}},
      {DownloadError::allMirrorsFailed({"route 1 failed", "route 2 failed"}),
       "所有下载源都失败了：\nroute 1 failed\nroute 2 failed",
       {LKey::errDownload, {}}},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(c.error.errorDescription(), c.description);
    EXPECT_STREQ(c.error.what(), c.description.c_str());
    EXPECT_EQ(c.error.userText(), c.userText) << c.description;
    const UserFacingError& asUserFacing = c.error;
    EXPECT_EQ(asUserFacing.userText(), c.userText);
  }
}

TEST(DownloadError, CarriesItsPayload) {
  const DownloadError full = DownloadError::diskFull(300, 12);
  ASSERT_NE(full.as<DownloadError::DiskFull>(), nullptr);
  EXPECT_EQ(full.as<DownloadError::DiskFull>()->needed, 300);
  EXPECT_EQ(full.as<DownloadError::DiskFull>()->free, 12);
  // Asking for another kind gives null, so callers can test for a kind without catching anything.
  EXPECT_EQ(full.as<DownloadError::Http>(), nullptr);
}

}  // namespace
}  // namespace velmora
