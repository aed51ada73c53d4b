/*
 * Asks one host for its latest release and turns the answer into a package. The reply must pass
 * the HTML, status and success checks before its result is used. Under a pinned trust, the signed
 * statement then overwrites the version, size and digest taken from the plain answer. Routes are
 * filtered after that, and an answer with none left is an error, so a returned package has at
 * least one route.
 */
#include "catalog/ReleaseService.h"

#include <algorithm>
#include <optional>

#include "catalog/CatalogError.h"
#include "catalog/ReleaseSignature.h"
#include "catalog/ServiceAnswer.h"
#include "catalog/SignatureRefusal.h"
#include "catalog/TitleCase.h"
#include "catalog/UncheckedRoutes.h"
#include "platform/HtmlPage.h"
#include "platform/Http.h"
#include "platform/PrintableText.h"
#include "platform/StopToken.h"
#include "platform/Trace.h"

namespace velmora::ReleaseService {
namespace {

// A SHA-256 digest in hexadecimal: 32 bytes at two characters each.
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

// Decided by a substring of the host alone: any host without "gitee" in it is labelled GitHub.
std::string primarySource(const HttpUrl& url) {
  return url.host.find("gitee") != std::string::npos ? "Gitee" : "GitHub";
}

// The primary URL first, then the mirrors in order; unusable and repeated URLs are left out,
// and so is everything after the first kMaxRoutes routes.
std::vector<Mirror> routesOf(const ServiceAnswer::Result& result) {
  std::vector<Mirror> routes;
  // A primary URL that does not parse is skipped, and the mirrors can still supply routes.
  if (auto primary = parseHttpUrl(result.downloadUrl)) {
    routes.push_back({primarySource(*primary), std::move(*primary)});
  }
  for (const auto& mirror : result.mirrors) {
    auto url = parseHttpUrl(mirror.url);
    if (!url) continue;
    const bool listed =
        std::any_of(routes.begin(), routes.end(), [&](const Mirror& route) { return route.url == *url; });
    if (listed) continue;
    // Tested after the parse and duplicate checks, so unusable or repeated URLs beyond the limit
    // neither end the loop nor cause a trace line.
    if (routes.size() == kMaxRoutes) {
      // The extra one is the primary URL: 9 mirrors are reported as 10 addresses, usable or not.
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
    // Continuation bytes look like 10xxxxxx. For the two bytes C3 A9, C3 & C0 is C0 and counts, A9
    // & C0 is 80 and does not, which makes one character.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The statement's word on version, size and digest, once the answer's signature holds.
void takeSignedFacts(ResolvedPackage& package, const std::string& host, const ServiceAnswer::Envelope& envelope,
                     const ReleaseTrust& trust, std::int64_t now) {
  // Thrown as a refusal and not as a CatalogError, so that Catalog::resolve lists the host among
  // the refused ones.
  if (!envelope.releaseSignature) {
    throw SignatureRefusal(RefusalReason::notSigned, "the answer has no releaseSignature");
  }
  const VerifiedRelease release = verifySignedMember(*envelope.releaseSignature, trust.roots);
  // Dereferenced without a test, because fetchFromService has already thrown for an envelope
  // without a result.
  const ServiceAnswer::Result& result = *envelope.result;
  AnswerFacts facts{result.latestVersion, std::nullopt, result.fileSha256};
  // Zero or less means that the answer states no size, so the fact stays empty instead of claiming
  // 0.
  if (result.fileSize > 0) facts.size = result.fileSize;
  const AcceptedRelease accepted = acceptRelease(release, trust, rawValue(package.arch), facts, now);
  // A clock behind the issue time does not refuse the release; it only leaves a trace line.
  if (accepted.clockBehindIssued) {
    if (const std::optional<std::string> path = Trace::environmentPath("VELMORA_LOG")) {
      Trace::log("catalog: " + maskedUrl(host) + ": the clock says " + std::to_string(now) +
                     ", before the statement's issue time " + std::to_string(release.statement.issued) +
                     "; accepted",
                 path);
    }
  }
  package.version = release.statement.version;
  package.expectedSize = accepted.file.size;
  package.sha256 = accepted.file.sha256;
  package.signedRelease = SignedRelease{false, release.keyId, release.statement.seq, release.statement.expires};
}

}  // namespace

ResolvedPackage fetchFromService(const std::string& host, HostArch arch, stop_token stop) {
  // The time 0 is a filler: without pinned trust, takeSignedFacts is not called and nothing reads
  // it.
  return fetchFromService(host, arch, ReleaseTrust::unpinned(), 0, stop);
}

ResolvedPackage fetchFromService(const std::string& host, HostArch arch, const ReleaseTrust& trust,
                                 std::int64_t now, stop_token stop) {
  const http::Reply reply = http::get(requestUrl(host, arch), kTimeout, kMaxAnswerBytes, stop, "service");
  // Comes before the status test, so a sign-in page is recognised whether it arrives with status
  // 200 or an error status.
  if (http::looksLikeHtml(reply.body)) throw CatalogError::signInPage(maskedUrl(host));
  if (reply.status != 200) throw CatalogError::noDownloadSource();
  const ServiceAnswer::Envelope envelope = ServiceAnswer::decode(reply.body, trust.pinned());
  if (!envelope.succeed || !envelope.result) throw CatalogError::noDownloadSource();
  const ServiceAnswer::Result& result = *envelope.result;

  ResolvedPackage package;
  package.mirrors = routesOf(result);
  package.version = printableText(result.latestVersion);
  package.arch = arch;
  // A digest of another length, say 63 characters, is dropped without failing the answer.
  if (result.fileSha256 && characterCount(*result.fileSha256) == kDigestLength) {
    package.sha256 = result.fileSha256;
  }
  if (result.fileSize > 0) package.expectedSize = result.fileSize;
  package.resolvedFrom = "服务端 " + maskedUrl(host) + kPath;
  // Comes before the signature check, so an answer without a usable route counts as a plain
  // failure and not as a refusal.
  if (package.mirrors.empty()) throw CatalogError::noDownloadSource();
  // The signed digest, when there is one, is what checks a plain route.
  if (trust.pinned()) takeSignedFacts(package, host, envelope, trust, now);
  package = withoutUncheckedPlainRoutes(std::move(package));
  // Needed a second time, because the filter may have removed the last route.
  if (package.mirrors.empty()) throw CatalogError::noDownloadSource();
  return package;
}

}  // namespace velmora::ReleaseService
