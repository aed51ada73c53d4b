/*
 * Recognises HTML in two independent ways, from a response's status and declared type or from the
 * first bytes of a body, both comparing lower-cased text.
 */
#include "platform/HtmlPage.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace velmora::http {
namespace {

std::string lowered(std::string_view text) {
  std::string result(text);
  // Taking unsigned char keeps bytes above 0x7F from reaching tolower as negative values, which is
  // undefined.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

}  // namespace

bool isSignInAnswer(const http::ResponseHead& head) {
  if (head.status == 511) return true;
  if (head.status < 200 || head.status > 299) return false;
  const std::optional<std::string> type = head.header("content-type");
  if (!type) return false;
  // "Text/HTML ; charset=utf-8" becomes "text/html " here; the trailing blank goes next, and an
  // all-blank type ends up empty and matches nothing.
  const std::string media = lowered(type->substr(0, type->find(';')));
  const auto end = media.find_last_not_of(" \t");
  const std::string_view bare = std::string_view(media).substr(0, end == std::string::npos ? 0 : end + 1);
  return bare == "text/html" || bare == "application/xhtml+xml";
}

bool looksLikeHtml(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  while (!bytes.empty() && (bytes.front() == ' ' || bytes.front() == '\t' || bytes.front() == '\r' ||
                            bytes.front() == '\n')) {
    bytes.remove_prefix(1);
  }
  // The longest opening has 14 characters, so 64 bytes suffice without copying a large body.
  const std::string start = lowered(bytes.substr(0, 64));
  for (const std::string_view opening : {"<!doctype html", "<html", "<head", "<body", "<meta", "<title"}) {
    if (std::string_view(start).starts_with(opening)) return true;
  }
  return false;
}

}  // namespace velmora::http
