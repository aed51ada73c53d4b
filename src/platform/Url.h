#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// An absolute http or https URL as the installer accepts it. `text` is the URL exactly as
// given, which is also what two URLs are compared by.
struct HttpUrl {
  std::string text;
  std::string scheme;  // lower case
  std::string host;    // empty when the URL has none
  std::string path;    // still percent-encoded

  bool operator==(const HttpUrl& other) const { return text == other.text; }
};

// Parses an absolute URL; any scheme other than http and https, a relative reference, an
// empty text or a malformed URL yields nothing: such a URL is never contacted.
std::optional<HttpUrl> parseHttpUrl(std::string_view text);

// The URL's last path component, percent-decoded ("" when the path ends in "/").
std::string lastPathComponent(const HttpUrl& url);

// The URL fit to print or trace: a user name and password become "***", and so does every
// query value ("?token=***&x=***"); everything else is as given.
std::string maskedUrl(std::string_view text);

// A free text (an error, a trace line) with every URL in it masked like maskedUrl: a URL runs
// from its scheme up to white space, a quote or a bracket.
std::string maskedUrls(std::string_view text);

}  // namespace velmora
