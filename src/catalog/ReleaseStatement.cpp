/*
 * Reads and writes the two line-based texts that get signed, the key certificate and the release
 * statement. Both parsers bound the size, split the bytes with linesOf, then take the lines by
 * fixed position, so a line out of order fails as an unexpected one. Small helpers read one value
 * each and throw a SignatureRefusal at the first broken rule. The two writers at the end produce
 * the same layout from the fields, so a change to the format has to be made on both sides.
 */
#include "catalog/ReleaseStatement.h"

#include <algorithm>
#include <optional>

#include "catalog/SignatureRefusal.h"

namespace velmora {
namespace {

constexpr std::string_view kCertificateHeader = "velmora-key-certificate 1";
constexpr std::string_view kStatementHeader = "velmora-release-statement 1";

[[noreturn]] void reject(std::string_view what, const std::string& problem) {
  throw SignatureRefusal(RefusalReason::signatureNotValid, std::string(what) + ": " + problem);
}

// The lines, each of which ended in LF; a CR anywhere, a missing final LF or an empty line
// breaks the rules.
std::vector<std::string_view> linesOf(std::string_view bytes, std::string_view what) {
  // CR is refused outright so that a text has one byte form; a CRLF file would otherwise carry the
  // CR into each line's value.
  if (bytes.find('\r') != std::string_view::npos) reject(what, "a line ends in CR");
  if (bytes.empty() || bytes.back() != '\n') reject(what, "the last line does not end in LF");
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The final LF checked above means find always succeeds here. For "a\nb\n" the lines start at 0
  // and 2, and the loop ends when start reaches 4. The views point into `bytes`, which must
  // outlive them.
  while (start < bytes.size()) {
    const std::size_t end = bytes.find('\n', start);
    const std::string_view line = bytes.substr(start, end - start);
    if (line.empty()) reject(what, "an empty line");
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Plain decimal without a sign or leading zeros, up to `maximum`.
std::optional<std::uint64_t> plainDecimal(std::string_view text, std::uint64_t maximum) {
  // Sixteen digits are enough for 2^53-1 (9007199254740991) and keep the sum below from
  // overflowing, as 9999999999999999 fits easily in 64 bits.
  if (text.empty() || text.size() > 16) return std::nullopt;
  // "0" itself is allowed, "007" is not, so each number has one spelling.
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > maximum) return std::nullopt;
  return value;
}

// The value after "<name> " on this line.
std::string_view valueAfter(std::string_view line, std::string_view name, std::string_view what) {
  // The space must follow the name directly: "seq 42" yields "42", while "sequence 42" fails
  // because a "u" stands at index 3. The value may still be empty, as for "seq ", so callers check
  // it.
  if (line.size() <= name.size() || !line.starts_with(name) || line[name.size()] != ' ') {
    reject(what, "expected the \"" + std::string(name) + "\" line, found \"" + std::string(line.substr(0, 40)) + "\"");
  }
  return line.substr(name.size() + 1);
}

// The shared upper limit of 2^53-1 makes the cast lossless and lets callers subtract two such
// times without overflow.
std::int64_t secondsAfter(std::string_view line, std::string_view name, std::string_view what) {
  const auto value = plainDecimal(valueAfter(line, name, what), kMaxSeq);
  if (!value) reject(what, std::string(name) + " is not plain decimal seconds");
  return static_cast<std::int64_t>(*value);
}

void exactLine(std::string_view line, std::string_view expected, std::string_view what) {
  if (line != expected) {
    reject(what, "expected \"" + std::string(expected) + "\", found \"" + std::string(line.substr(0, 40)) + "\"");
  }
}

bool isVersionCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '+' ||
         c == '-';
}

bool isLowerHexDigest(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

StatementFile fileLine(std::string_view line, std::string_view what) {
  const std::string_view rest = valueAfter(line, "file", what);
  // Exactly two spaces are wanted. In "arm64 1048576 <digest>" they stand at 5 and 13, so the size
  // is the 7 characters from index 6. When the first is absent, `second` becomes npos as well and
  // the line is refused.
  const std::size_t first = rest.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : rest.find(' ', first + 1);
  if (second == std::string_view::npos || rest.find(' ', second + 1) != std::string_view::npos) {
    reject(what, "a file line is not \"file <arch> <size> <sha256>\"");
  }
  StatementFile file;
  file.arch = std::string(rest.substr(0, first));
  if (file.arch != "arm64" && file.arch != "x64") reject(what, "a file line names the architecture " + file.arch);
  const auto size = plainDecimal(rest.substr(first + 1, second - first - 1), static_cast<std::uint64_t>(kMaxFileSize));
  if (!size || *size == 0) reject(what, "a file line's size is not 1 to 2^53-1 in plain decimal");
  file.size = static_cast<std::int64_t>(*size);
  file.sha256 = std::string(rest.substr(second + 1));
  if (!isLowerHexDigest(file.sha256)) reject(what, "a file line's digest is not 64 lower-case hex characters");
  return file;
}

}  // namespace

// The pointer refers into `files`, so it is valid only while the statement lives and its list is
// unchanged.
const StatementFile* ReleaseStatement::fileFor(std::string_view arch) const {
  const auto it = std::find_if(files.begin(), files.end(), [&](const StatementFile& file) { return file.arch == arch; });
  return it == files.end() ? nullptr : &*it;
}

// Checks form only: who signed the bytes is the caller's business, and the window is not compared
// with any clock.
KeyCertificate parseKeyCertificate(std::string_view bytes) {
  constexpr std::string_view what = "certificate";
  if (bytes.size() > kMaxCertificateBytes) reject(what, "longer than " + std::to_string(kMaxCertificateBytes) + " bytes");
  const std::vector<std::string_view> lines = linesOf(bytes, what);
  if (lines.size() != 5) reject(what, "has " + std::to_string(lines.size()) + " lines instead of 5");
  exactLine(lines[0], kCertificateHeader, what);
  KeyCertificate certificate;
  const auto key = ed25519KeyFromBase64(valueAfter(lines[1], "key", what));
  if (!key) reject(what, "the key is not strict base64 of 32 bytes");
  certificate.key = *key;
  exactLine(lines[2], "purpose release-statement", what);
  certificate.notBefore = secondsAfter(lines[3], "not-before", what);
  certificate.notAfter = secondsAfter(lines[4], "not-after", what);
  if (certificate.notBefore >= certificate.notAfter) reject(what, "not-before is not before not-after");
  // Exactly 400 days, 34560000 seconds, still passes.
  if (certificate.notAfter - certificate.notBefore > kMaxCertificateSeconds) {
    reject(what, "not-before and not-after are more than 400 days apart");
  }
  return certificate;
}

ReleaseStatement parseReleaseStatement(std::string_view bytes) {
  constexpr std::string_view what = "statement";
  if (bytes.size() > kMaxStatementBytes) reject(what, "longer than " + std::to_string(kMaxStatementBytes) + " bytes");
  const std::vector<std::string_view> lines = linesOf(bytes, what);
  // Seven fixed lines come first, so 8 or 9 lines mean one or two file lines.
  if (lines.size() < 8 || lines.size() > 9) reject(what, "has " + std::to_string(lines.size()) + " lines instead of 8 or 9");
  exactLine(lines[0], kStatementHeader, what);
  exactLine(lines[1], "product velmora", what);
  exactLine(lines[2], "platform macos", what);
  ReleaseStatement statement;
  const auto seq = plainDecimal(valueAfter(lines[3], "seq", what), kMaxSeq);
  if (!seq || *seq == 0) reject(what, "seq is not 1 to 2^53-1 in plain decimal");
  statement.seq = *seq;
  statement.issued = secondsAfter(lines[4], "issued", what);
  statement.expires = secondsAfter(lines[5], "expires", what);
  if (statement.issued >= statement.expires) reject(what, "issued is not before expires");
  // As with certificates the limit is inclusive: 2678400 seconds pass, one more does not.
  if (statement.expires - statement.issued > kMaxStatementSeconds) {
    reject(what, "issued and expires are more than 31 days apart");
  }
  statement.version = std::string(valueAfter(lines[6], "version", what));
  if (statement.version.empty() || statement.version.size() > 64 ||
      !std::all_of(statement.version.begin(), statement.version.end(), isVersionCharacter)) {
    reject(what, "the version is not 1 to 64 characters of [0-9A-Za-z.+-]");
  }
  for (std::size_t i = 7; i < lines.size(); ++i) statement.files.push_back(fileLine(lines[i], what));
  // A fixed order also rules out the same architecture twice. A single file line may name either
  // one.
  if (statement.files.size() == 2 && !(statement.files[0].arch == "arm64" && statement.files[1].arch == "x64")) {
    reject(what, "the file lines are not arm64 then x64");
  }
  return statement;
}

// The signature covers these bytes, so spacing, line order and the final LF must stay exactly as
// parseKeyCertificate expects them.
std::string certificateBytes(const KeyCertificate& certificate) {
  return std::string(kCertificateHeader) + "\nkey " + base64Of(certificate.key) +
         "\npurpose release-statement\nnot-before " + std::to_string(certificate.notBefore) + "\nnot-after " +
         std::to_string(certificate.notAfter) + "\n";
}

// Fields go in as they are: a version containing a line break would add a line, and it takes
// parseReleaseStatement to notice.
std::string statementBytes(const ReleaseStatement& statement) {
  std::string bytes = std::string(kStatementHeader) + "\nproduct velmora\nplatform macos\nseq " +
                      std::to_string(statement.seq) + "\nissued " + std::to_string(statement.issued) + "\nexpires " +
                      std::to_string(statement.expires) + "\nversion " + statement.version + "\n";
  for (const StatementFile& file : statement.files) {
    bytes += "file " + file.arch + " " + std::to_string(file.size) + " " + file.sha256 + "\n";
  }
  return bytes;
}

}  // namespace velmora
