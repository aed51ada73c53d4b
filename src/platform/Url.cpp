#include "platform/Url.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "platform/CurlGlobal.h"

namespace velmora {
namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// A component the URL lacks comes back as an empty string. curl allocates the value, so it is
// copied and then released with curl_free.
std::string part(CURLU* handle, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || !value) return {};
  std::string text(value);
  curl_free(value);
  return text;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" without two hex digits after it is kept as it stands: "%41" gives 4 * 16 + 1 = 65, "A",
// while "100%" stays "100%".
std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

std::optional<HttpUrl> parseHttpUrl(std::string_view text) {
  if (text.empty()) return std::nullopt;
  ensureCurlGlobalInit();
  std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string copy(text);
  // Without a default scheme curl refuses relative references, which is what we want.
  if (curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return std::nullopt;
  HttpUrl url;
  url.text = copy;
  url.scheme = part(handle.get(), CURLUPART_SCHEME);
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  url.host = part(handle.get(), CURLUPART_HOST);
  url.path = part(handle.get(), CURLUPART_PATH);
  return url;
}

// The split comes before the decoding, so an encoded slash does not count as a separator.
std::string lastPathComponent(const HttpUrl& url) {
  const auto slash = url.path.rfind('/');
  const std::string_view last =
      slash == std::string::npos ? std::string_view(url.path)
                                 : std::string_view(url.path).substr(slash + 1);
  return percentDecode(last);
}

std::string maskedUrl(std::string_view text) {
  std::string masked;
  const std::size_t scheme = text.find("://");
  std::size_t at = 0;
  if (scheme != std::string_view::npos) {
    const std::size_t authority = scheme + 3;
    // The search for "@" ends with the authority, so one in the path or query is not taken for the
    // end of a user name. The last "@" counts, which hides a password containing another.
    const std::size_t authorityEnd = std::min(text.find_first_of("/?#", authority), text.size());
    const std::size_t user = text.substr(0, authorityEnd).rfind('@');
    masked.append(text.substr(0, authority));
    if (user != std::string_view::npos && user >= authority) {
      masked.append("***");
      at = user;
    } else {
      at = authority;
    }
  }
  const std::size_t fragment = std::min(text.find('#', at), text.size());
  const std::size_t query = text.find('?', at);
  // A "?" behind the "#" belongs to the fragment and starts no query.
  if (query == std::string_view::npos || query > fragment) {
    masked.append(text.substr(at));
    return masked;
  }
  masked.append(text.substr(at, query + 1 - at));
  // Each "key=value" keeps its key; the value, whatever it holds, becomes ***.
  std::size_t field = query + 1;
  for (;;) {
    // Capped at the fragment, so an "&" inside it splits nothing and the last field ends there.
    const std::size_t end = std::min(text.find('&', field), fragment);
    const std::string_view pair = text.substr(field, end - field);
    const std::size_t equals = pair.find('=');
    masked.append(equals == std::string_view::npos ? pair : pair.substr(0, equals + 1));
    if (equals != std::string_view::npos) masked.append("***");
    if (end >= fragment) break;
    masked.push_back('&');
    field = end + 1;
  }
  masked.append(text.substr(fragment));
  return masked;
}

std::string maskedUrls(std::string_view text) {
  const auto isSchemeChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  };
  const auto endsUrl = [](char c) {
    return static_cast<unsigned char>(c) <= ' ' || std::string_view("\"'<>()[]{}`").find(c) != std::string_view::npos;
  };
  std::string out;
  std::size_t copied = 0;
  std::size_t from = 0;
  while (true) {
    const std::size_t scheme = text.find("://", from);
    if (scheme == std::string_view::npos) break;
    std::size_t start = scheme;
    while (start > copied && isSchemeChar(text[start - 1])) --start;
    std::size_t end = scheme + 3;
    while (end < text.size() && !endsUrl(text[end])) ++end;
    out.append(text.substr(copied, start - copied));
    out.append(maskedUrl(text.substr(start, end - start)));
    copied = end;
    from = end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace velmora
