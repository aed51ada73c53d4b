/*
 * Takes the release signature member out of a JSON file for the development service, and makes a
 * damaged copy of it on demand. Both functions hand the member on as compact JSON text, and the
 * ordered JSON type keeps its names as they were written. A bad file ends in a UsageError, while a
 * member that cannot be altered gives an empty result.
 */
#include "SignatureMember.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <iterator>
#include <system_error>

#include "UsageError.h"
#include "catalog/ReleaseSignature.h"
#include "platform/Base64.h"

namespace velmora::devservice {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kStatement = "statement";

}  // namespace

std::string readSignatureMember(const std::filesystem::path& file) {
  const std::string where = "--signature " + file.string();
  std::error_code error;
  std::ifstream in(file, std::ios::binary);
  // A directory can open as a stream on some platforms, so the type is checked too. With an
  // error_code, a failed lookup counts as "not a regular file" instead of throwing.
  if (!in || !std::filesystem::is_regular_file(file, error)) {
    throw UsageError(where + ": cannot read the file");
  }
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw UsageError(where + ": cannot read the file");
  Json document;
  try {
    document = Json::parse(text);
  } catch (const Json::parse_error& error) {
    throw UsageError(where + ": not JSON (" + error.what() + ")");
  }
  if (!document.is_object() || !document.contains(kReleaseSignatureMember)) {
    throw UsageError(where + ": no \"" + kReleaseSignatureMember + "\" member at the top level");
  }
  const Json& member = document[kReleaseSignatureMember];
  if (!member.is_object()) {
    throw UsageError(where + ": \"" + kReleaseSignatureMember + "\" is not an object");
  }
  return member.dump();
}

std::optional<std::string> alteredSignatureMember(std::string_view memberJson) {
  Json member = Json::parse(memberJson);
  const auto found = member.find(kStatement);
  if (found == member.end() || !found->is_string()) return std::nullopt;
  std::optional<std::string> statement = decodeBase64Strict(found->get<std::string>());
  if (!statement || statement->empty()) return std::nullopt;
  // In a statement the byte before the final line feed is the last digit of a digest, so the
  // altered bytes still read as a statement and only the signature can tell.
  std::size_t at = statement->size() - 1;
  // A statement that is a lone line feed keeps index 0, so that byte itself is altered.
  if (at > 0 && (*statement)[at] == '\n') --at;
  char& byte = (*statement)[at];
  // The byte is sure to change: a final '0' becomes '1', and anything else, such as 'f', becomes
  // '0'.
  byte = byte == '0' ? '1' : '0';
  *found = encodeBase64(*statement);
  return member.dump();
}

}  // namespace velmora::devservice
