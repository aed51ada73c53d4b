#include "catalog/ReleaseService.h"

#include <algorithm>
#include <optional>

#include "catalog/CatalogError.h"
#include "catalog/ServiceAnswer.h"
#include "catalog/TitleCase.h"
#include "catalog/UncheckedRoutes.h"
#include "platform/Http.h"
#include "platform/PrintableText.h"
#include "platform/StopToken.h"
#include "platform/Trace.h"

namespace velmora::ReleaseService {
namespace {

constexpr std::size_t kDigestLength = 64;

std::string requestUrl(const std::string& host, HostArch arch) {
  return host + kPath + "?platform=macos&arch=" + rawValue(arch) + "&currentVersion=0.0.0";
}

// Only for whoever asked for the pipeline's trace; never on the standard output.
void noteCut(std::size_t listed) {
  const std::optional<std::string> path = Trace::environmentPath("VELMORA_LOG");
  if (!path) return;
  Trace::log("catalog: 服务端答复列出 " + std::to_string(listed) + " 个下载地址，只用前 " +
                 std::to_string(kMaxRoutes) + " 条线路",
             path);
}

std::string primarySource(const HttpUrl& url) {
  return url.host.find("gitee") != std::string::npos ? "Gitee" : "GitHub";
}

// The primary URL first, then the mirrors in order; unusable and repeated URLs are left out,
// and so is everything after the first kMaxRoutes routes.
std::vector<Mirror> routesOf(const ServiceAnswer::Result& result) {
  std::vector<Mirror> routes;
  if (auto primary = parseHttpUrl(result.downloadUrl)) {
    routes.push_back({primarySource(*primary), std::move(*primary)});
  }
  for (const auto& mirror : result.mirrors) {
    auto url = parseHttpUrl(mirror.url);
    if (!url) continue;
    const bool listed =
        std::any_of(routes.begin(), routes.end(), [&](const Mirror& route) { return route.url == *url; });
    if (listed) continue;
    if (routes.size() == kMaxRoutes) {
      noteCut(result.mirrors.size() + 1);
      break;
    }
    // A label is printed and traced: nothing in it may reach a terminal as control.
    routes.push_back({printableText(titleCased(mirror.source)), std::move(*url)});
  }
  return routes;
}

// Characters, not bytes: continuation bytes of UTF-8 are not counted.
std::size_t characterCount(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

ResolvedPackage fetchFromService(const std::string& host, HostArch arch, stop_token stop) {
  const http::Reply reply = http::get(requestUrl(host, arch), kTimeout, kMaxAnswerBytes, stop);
  if (reply.status != 200) throw CatalogError::noDownloadSource();
  const ServiceAnswer::Envelope envelope = ServiceAnswer::decode(reply.body);
  if (!envelope.succeed || !envelope.result) throw CatalogError::noDownloadSource();
  const ServiceAnswer::Result& result = *envelope.result;

  ResolvedPackage package;
  package.mirrors = routesOf(result);
  package.version = printableText(result.latestVersion);
  package.arch = arch;
  if (result.fileSha256 && characterCount(*result.fileSha256) == kDigestLength) {
    package.sha256 = result.fileSha256;
  }
  if (result.fileSize > 0) package.expectedSize = result.fileSize;
  package.resolvedFrom = "服务端 " + maskedUrl(host) + kPath;
  package = withoutUncheckedPlainRoutes(std::move(package));
  if (package.mirrors.empty()) throw CatalogError::noDownloadSource();
  return package;
}

}  // namespace velmora::ReleaseService
