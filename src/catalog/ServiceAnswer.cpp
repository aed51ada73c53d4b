/*
 * Decodes the JSON body of a release service answer into an Envelope, throwing DecodingError with
 * the path of the first member that does not fit. decode handles the outer object and hands the
 * result to resultOf, which calls mirrorOf for each mirror; the small typed readers do the
 * checking. Only types and presence are judged here, and names that are not asked for are ignored.
 */
#include "catalog/ServiceAnswer.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace velmora::ServiceAnswer {
namespace {

using nlohmann::json;

[[noreturn]] void reject(const std::string& path, const std::string& problem) {
  throw DecodingError("release service answer: " + path + " " + problem);
}

// The member, or nothing when it is missing or null; a required one must be there.
const json* member(const json& object, const std::string& path, const char* key, bool required) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    if (required) reject(path + key, "is missing");
    return nullptr;
  }
  return &*it;
}

std::string stringOf(const json& value, const std::string& path) {
  if (!value.is_string()) reject(path, "is not a string");
  return value.get<std::string>();
}

const json& objectOf(const json& value, const std::string& path) {
  if (!value.is_object()) reject(path, "is not an object");
  return value;
}

// Only integer literals count: 1.5 and 1e3 are numbers, not integers.
std::int64_t int64Of(const json& value, const std::string& path) {
  if (!value.is_number_integer()) reject(path, "is not an integer");
  // The parser stores non-negative integers as unsigned, so 9223372036854775808 would turn
  // negative in the conversion below without this test. Negative integers pass.
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    reject(path, "does not fit a signed 64-bit integer");
  }
  return value.get<std::int64_t>();
}

// `path` already carries the index, so a bad second mirror is reported as, for example,
// "result.mirrors[1].url".
Mirror mirrorOf(const json& value, const std::string& path) {
  const json& object = objectOf(value, path);
  return {stringOf(*member(object, path + ".", "source", true), path + ".source"),
          stringOf(*member(object, path + ".", "url", true), path + ".url")};
}

Result resultOf(const json& value) {
  const json& object = objectOf(value, "result");
  Result result;
  result.latestVersion = stringOf(*member(object, "result.", "latestVersion", true), "result.latestVersion");
  result.downloadUrl = stringOf(*member(object, "result.", "downloadUrl", true), "result.downloadUrl");
  result.fileSize = int64Of(*member(object, "result.", "fileSize", true), "result.fileSize");
  if (const json* digest = member(object, "result.", "fileSha256", false)) {
    result.fileSha256 = stringOf(*digest, "result.fileSha256");
  }
  if (const json* mirrors = member(object, "result.", "mirrors", false)) {
    if (!mirrors->is_array()) reject("result.mirrors", "is not an array");
    for (std::size_t i = 0; i < mirrors->size(); ++i) {
      result.mirrors.push_back(mirrorOf((*mirrors)[i], "result.mirrors[" + std::to_string(i) + "]"));
    }
  }
  return result;
}

}  // namespace

Envelope decode(std::string_view body, bool keepReleaseSignature) {
  json document;
  try {
    document = json::parse(body);
  } catch (const json::parse_error& error) {
    throw DecodingError(std::string("release service answer is not JSON: ") + error.what());
  }
  const json& object = objectOf(document, "the answer");
  const json* succeed = member(object, "", "succeed", true);
  if (!succeed->is_boolean()) reject("succeed", "is not a boolean");
  Envelope envelope;
  envelope.succeed = succeed->get<bool>();
  // Decoded whatever `succeed` says, so a malformed result fails the whole answer even when
  // `succeed` is false.
  if (const json* result = member(object, "", "result", false)) envelope.result = resultOf(*result);
  if (keepReleaseSignature) {
    if (const json* signature = member(object, "", "releaseSignature", false)) {
      // Kept as JSON text and not looked into, so any non-null value gets through to whoever
      // verifies it.
      envelope.releaseSignature = signature->dump();
    }
  }
  return envelope;
}

}  // namespace velmora::ServiceAnswer
