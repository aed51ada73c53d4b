/*
 * Builds the JSON text that tells an installer which package to fetch and from where. The
 * catalog's facts go in first, each passing through the matching switch of the fault, then the
 * mirrors from the topology, and last the signature beside the result. Nothing is kept between
 * calls; the fault may be null, which leaves every value true.
 */
#include "ReleaseAnswer.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "SignatureMember.h"
#include "catalog/ReleaseSignature.h"

namespace velmora::devservice {
namespace {

constexpr int kIndent = 2;  // for a person who asks with curl

}  // namespace

std::string wrongDigest(std::string digest) {
  // A last '0' becomes '1' and anything else becomes '0', so "…3f" turns into "…30": still
  // hexadecimal, same length, never equal. An empty digest stays empty.
  if (!digest.empty()) digest.back() = digest.back() == '0' ? '1' : '0';
  return digest;
}

std::string releaseAnswer(const std::optional<PackageFile>& package, const Topology& topology,
                          const Fault* fault, const std::optional<std::string>& signature) {
  using Json = nlohmann::ordered_json;
  if (!package) return Json{{"succeed", false}, {"result", nullptr}}.dump(kIndent);

  Json result;
  result["latestVersion"] = package->file.version;
  result["downloadUrl"] = topology.packageUrl(1, package->file.name);
  result["fileSize"] = fault && fault->size ? fault->size->applyTo(package->size) : package->size;
  const DigestChoice digest = fault && fault->digest ? *fault->digest : DigestChoice::verbatim;
  switch (digest) {
    case DigestChoice::none:
      break;
    case DigestChoice::wrong:
      result["fileSha256"] = wrongDigest(package->sha256);
      break;
    case DigestChoice::upperCase: {
      std::string upper = package->sha256;
      std::transform(upper.begin(), upper.end(), upper.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      result["fileSha256"] = upper;
      break;
    }
    case DigestChoice::verbatim:
      // Reached without a digest fault too, since verbatim is the default above; only a fault that
      // names a digest brings its own text.
      result["fileSha256"] = fault && fault->digest ? fault->digestText : package->sha256;
      break;
  }
  Json mirrors = Json::array();
  // Starts at 1 because index 0 is route 1, already given as downloadUrl; index i is route i + 1.
  for (std::size_t i = 1; i < topology.routes.size(); ++i) {
    mirrors.push_back({{"source", topology.routes[i].label},
                       {"url", topology.packageUrl(static_cast<int>(i + 1), package->file.name)}});
  }
  result["mirrors"] = mirrors;
  Json answer{{"succeed", true}, {"result", result}};
  if (signature) {
    const std::optional<SignatureChoice> choice = fault ? fault->signature : std::nullopt;
    if (choice == SignatureChoice::garbage) {
      answer[kReleaseSignatureMember] = "garbage";
    } else if (choice == SignatureChoice::alter) {
      // Options refused a member that cannot be altered.
      answer[kReleaseSignatureMember] = Json::parse(alteredSignatureMember(*signature).value());
    } else if (choice != SignatureChoice::strip) {
      // Parsed so that it nests as JSON rather than as a quoted string; the ordered type keeps its
      // members in their order.
      answer[kReleaseSignatureMember] = Json::parse(*signature);
    }
  }
  // With the replace handler, a label that is not valid UTF-8 gets replacement characters instead
  // of making dump throw.
  return answer.dump(kIndent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace velmora::devservice
