#include <gtest/gtest.h>

#include "catalog/ServiceHosts.h"
#include "catalog/TitleCase.h"

namespace velmora {
namespace {

using Hosts = std::vector<std::string>;

TEST(ServiceHosts, BuiltInHostsWhenTheVariableIsUnset) {
  EXPECT_EQ(serviceHostsFrom(std::nullopt), (Hosts{"https://api.velmora.io", "https://update.ferrow.net"}));
}

TEST(ServiceHosts, VariableReplacesTheBuiltInHosts) {
  const std::pair<const char*, Hosts> cases[] = {
      {"http://127.0.0.1:8080", {"http://127.0.0.1:8080"}},
      {"http://a.example,https://b.example:444", {"http://a.example", "https://b.example:444"}},
      {" http://a.example/ ,\thttps://b.example// ", {"http://a.example", "https://b.example"}},
      {",,http://a.example,,", {"http://a.example"}},
      {"http://a.example/svc/", {"http://a.example/svc"}},
      {"ftp://a.example,not a url,b.example,http://ok.example", {"http://ok.example"}},
      {"http://a.example?x=1,http://b.example#top,http://c.example", {"http://c.example"}},
      {"http://b.example,http://a.example,http://b.example",
       {"http://b.example", "http://a.example", "http://b.example"}},
      {"", {}},
      {" , ", {}},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(serviceHostsFrom(std::string(value)), expected) << '"' << value << '"';
  }
}

TEST(TitleCase, EveryWordGetsOneInitialCapital) {
  const std::pair<const char*, const char*> cases[] = {
      {"gitee", "Gitee"},
      {"GITHUB", "Github"},
      {"tencent cloud", "Tencent Cloud"},
      {"  aliyun\tOSS  cdn ", "  Aliyun\tOss  Cdn "},
      {"github-proxy", "Github-proxy"},
      {"7zip mirror", "7zip Mirror"},
      {"ÉCOLE mirror", "École Mirror"},  // only ASCII letters change case
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(titleCased(text), expected) << text;
}

}  // namespace
}  // namespace velmora
