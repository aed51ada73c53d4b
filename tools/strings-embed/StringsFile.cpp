/*
 * Turns the content of a language file into entries and problems, one line at a time. Each line is
 * checked as UTF-8, split at its equals sign, has its key checked and its text unescaped, and is
 * then compared with the keys accepted so far. A line that fails a step is reported with its
 * number and skipped, so one pass collects problems from the whole file.
 */
#include "StringsFile.h"

#include <cstdio>
#include <map>

#include "platform/UnicodeText.h"

namespace velmora::strings_embed {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The result is a view into the argument, so it lives no longer than the content it came from.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The ranges are spelled out so that the answer does not depend on the locale, as std::isalpha
// would.
bool isPlainName(std::string_view key) {
  const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  if (key.empty() || !isLetter(key.front())) return false;
  for (char c : key) {
    if (!isLetter(c) && !isDigit(c)) return false;
  }
  return true;
}

// A key, or a counted text's form of one: "etaSeconds.few".
bool isKeyName(std::string_view key) {
  // Only the first dot splits: "a.b.c" leaves "b.c" as the form, which fails for its dot, and "a."
  // fails for its empty form.
  const std::size_t dot = key.find('.');
  if (dot == std::string_view::npos) return isPlainName(key);
  return isPlainName(key.substr(0, dot)) && isPlainName(key.substr(dot + 1));
}

// The text with its escapes resolved, or the reason it cannot be read.
struct Unescaped {
  std::string text;
  std::string error;
};

// On an error, text holds only what came before it, so callers have to look at error first.
Unescaped unescape(std::string_view raw) {
  Unescaped result;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Where char is signed, bytes of multi-byte characters are negative and would pass for control
    // characters without this cast.
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c < 0x20 || c == 0x7F) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", c);
      result.error = std::string("control character ") + code + " in the text";
      return result;
    }
    if (c != '\\') {
      result.text += raw[i];
      continue;
    }
    if (i + 1 == raw.size()) {
      result.error = "the text ends with a lone backslash (write \\\\ for a backslash)";
      return result;
    }
    // Stepping past the escaped character keeps it from being read again: two backslashes and an n
    // give a backslash and an n, not a line break.
    switch (raw[++i]) {
      case 's': result.text += ' '; break;
      case 'n': result.text += '\n'; break;
      case '\\': result.text += '\\'; break;
      default:
        result.error = std::string("unknown escape \\") + raw[i] + " (use \\s, \\n or \\\\)";
        return result;
    }
  }
  return result;
}

}  // namespace

StringsFile parseStringsFile(std::string_view content) {
  StringsFile file;
  if (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
  std::map<std::string, int, std::less<>> firstLine;
  const auto problem = [&file](int line, std::string message) {
    file.problems.push_back({line, std::move(message)});
  };

  int lineNumber = 0;
  // With <=, content ending in a line break gets one last empty line, which is skipped; start then
  // becomes size + 1 and ends the loop. Counting in the loop header keeps numbers right after a
  // continue.
  for (std::size_t start = 0; start <= content.size(); ++lineNumber) {
    auto end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    start = end + 1;
    // Left in place, the carriage return of a CRLF file would be refused as a control character.
    if (line.ends_with('\r')) line.remove_suffix(1);
    const int number = lineNumber + 1;

    if (!isValidUtf8(line)) {
      problem(number, "not valid UTF-8");
      continue;
    }
    const std::string_view body = trimmed(line);
    if (body.empty() || body.starts_with('#')) continue;
    // The first equals sign splits, so "a = b=c" gives the text "b=c".
    const auto equals = body.find('=');
    if (equals == std::string_view::npos) {
      problem(number, "expected \"key = text\"");
      continue;
    }
    const std::string_view key = trimmed(body.substr(0, equals));
    if (!isKeyName(key)) {
      // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "literal" + string at -O3.
      std::string message = "\"";
      message.append(key).append("\" is not a key name (ASCII letters and digits, starting with a letter, and for a counted text's form a dot and the form's name)");
      problem(number, message);
      continue;
    }
    // Trimming comes before unescaping, or the space made from \s would be cut off again.
    Unescaped text = unescape(trimmed(body.substr(equals + 1)));
    if (!text.error.empty()) {
      problem(number, text.error);
      continue;
    }
    if (const auto seen = firstLine.find(key); seen != firstLine.end()) {
      problem(number, "duplicate key \"" + std::string(key) + "\" (first on line " +
                          std::to_string(seen->second) + ")");
      continue;
    }
    // Recorded only once the line is accepted, so a key whose first line had a bad escape can
    // still be defined later.
    firstLine.emplace(key, number);
    file.entries.push_back({std::string(key), std::move(text.text), number});
  }
  return file;
}

}  // namespace velmora::strings_embed
