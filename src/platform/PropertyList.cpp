#include "platform/PropertyList.h"

#include <plist/plist.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <system_error>

#include "platform/RegularFile.h"

namespace velmora {
namespace {

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistHandle = std::unique_ptr<void, PlistFree>;

}  // namespace

PropertyListError::PropertyListError(const std::filesystem::path& file)
    : std::runtime_error("not a property list: " + file.string()) {}

std::optional<std::string> readPropertyListText(const std::filesystem::path& file,
                                                const std::string& key) {
  const std::string bytes = readRegularFile(file, kMaxPropertyListBytes);
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw PropertyListError(file);
  }
  plist_t parsed = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &parsed);
  const PlistHandle root(parsed);
  if (!root) throw PropertyListError(file);
  if (plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  plist_t entry = plist_dict_get_item(root.get(), key.c_str());
  if (!entry || plist_get_node_type(entry) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(entry, &length);
  return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace velmora
