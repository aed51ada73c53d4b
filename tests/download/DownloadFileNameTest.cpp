/*
 * Checks that a URL yields its last path segment, percent-decoded and without the query, or the
 * fallback name when that segment is empty or unfit as a file name.
 */
#include <gtest/gtest.h>

#include "download/DownloadFileName.h"
#include "download/DownloadTestSupport.h"

namespace velmora {
namespace {

TEST(DownloadFileName, KeepsThePackagesNameAndRefusesNamesThatLeaveTheFolder) {
  // Names must be judged after decoding: "..%2F..%2Fevil" has no slash as written but decodes to
  // "../../evil".
  const std::pair<const char*, std::string> cases[] = {
      {"/releases/download/v2.0.33/Velmora-2.0.33-arm64.tar.xz", "Velmora-2.0.33-arm64.tar.xz"},
      {"/a/Velmora%20Beta.tar.xz?x=1", "Velmora Beta.tar.xz"},
      {"/..%2F..%2Fevil", kFallbackDownloadName},
      {"/a/..%2fevil", kFallbackDownloadName},
      {"/%2e%2e", kFallbackDownloadName},
      {"/%2E", kFallbackDownloadName},
      {"/x/evil%00.tar.xz", kFallbackDownloadName},
      {"/", kFallbackDownloadName},
      {"/dir/", kFallbackDownloadName},
      {"", kFallbackDownloadName},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(downloadFileName(testing::httpUrl(std::string("http://127.0.0.1:9") + path)), expected) << path;
  }
}

}  // namespace
}  // namespace velmora
