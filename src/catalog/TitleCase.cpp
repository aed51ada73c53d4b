/*
 * Changes the case of ASCII letters in one pass, carrying only whether the previous byte was white
 * space.
 */
#include "catalog/TitleCase.h"

namespace velmora {
namespace {

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string titleCased(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool wordStart = true;
  for (const char c : text) {
    out.push_back(wordStart ? asciiUpper(c) : asciiLower(c));
    // Only white space starts a word, so "gitHUB cdn-one" becomes "Github Cdn-one".
    wordStart = isAsciiSpace(c);
  }
  return out;
}

}  // namespace velmora
