#include <gtest/gtest.h>

#include "platform/Url.h"

namespace velmora {
namespace {

TEST(HttpUrl, AcceptsOnlyAbsoluteHttpAndHttps) {
  const auto gitee = parseHttpUrl("https://gitee.com/orvanta/velmora/releases/download/v2.0.33/a.tar.xz");
  ASSERT_TRUE(gitee);
  EXPECT_EQ(gitee->scheme, "https");
  EXPECT_EQ(gitee->host, "gitee.com");
  EXPECT_EQ(gitee->text, "https://gitee.com/orvanta/velmora/releases/download/v2.0.33/a.tar.xz");
  EXPECT_TRUE(parseHttpUrl("http://127.0.0.1:8080/x"));
  EXPECT_TRUE(parseHttpUrl("HTTPS://Example.com/x"));

  for (const char* bad : {"", "ftp://example.com/a.tar.xz", "file:///etc/passwd", "/relative/path",
                          "a.tar.xz", "not a url", "http://exa mple.com/", "javascript:alert(1)"}) {
    EXPECT_FALSE(parseHttpUrl(bad)) << bad;
  }
}

TEST(HttpUrl, EqualityIsTheUrlText) {
  EXPECT_EQ(*parseHttpUrl("https://a.example/x"), *parseHttpUrl("https://a.example/x"));
  EXPECT_FALSE(*parseHttpUrl("https://a.example/x") == *parseHttpUrl("https://a.example/x?y"));
}

TEST(HttpUrl, LastPathComponentIsDecoded) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h.example/releases/v1/Velmora-2.0.33-arm64.tar.xz", "Velmora-2.0.33-arm64.tar.xz"},
      {"https://h.example/a/b%20c.tar.xz?x=1", "b c.tar.xz"},
      {"https://h.example/a/%2e%2e", ".."},
      {"https://h.example/a/..%2F..%2Fetc", "../../etc"},
      {"https://h.example/a/", ""},
      {"https://h.example", ""},
  };
  for (const auto& [url, last] : cases) EXPECT_EQ(lastPathComponent(*parseHttpUrl(url)), last) << url;
}

// Whatever a URL carries for authentication never reaches a report or a trace.
TEST(HttpUrl, MaskedUrlHidesCredentialsAndQueryValues) {
  const struct {
    const char* url;
    const char* masked;
  } cases[] = {
      {"https://example.com/a/V.tar.xz", "https://example.com/a/V.tar.xz"},
      {"http://user:password@example.com/V.tar.xz", "http://***@example.com/V.tar.xz"},
      {"http://token@example.com:8080/V", "http://***@example.com:8080/V"},
      {"https://example.com/V.tar.xz?token=abc&sig=x%3Dy", "https://example.com/V.tar.xz?token=***&sig=***"},
      {"https://example.com/V?flag&key=1#part", "https://example.com/V?flag&key=***#part"},
      {"https://example.com/mail@host/V", "https://example.com/mail@host/V"},
      {"https://u:p@example.com?x=1", "https://***@example.com?x=***"},
      {"https://example.com/V?", "https://example.com/V?"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskedUrl(c.url), c.masked) << c.url;
}

}  // namespace
}  // namespace velmora
