#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace velmora {

// A file that holds no property list in any format the reader knows (XML, binary).
class PropertyListError : public std::runtime_error {
 public:
  explicit PropertyListError(const std::filesystem::path& file);
};

// Reads a property-list file (XML or binary) and returns the text value of one entry of its
// top-level dictionary; nothing when the top level is not a dictionary or the entry is
// missing or not text. A read failure throws std::filesystem::filesystem_error, a file that
// is no property list throws PropertyListError.
std::optional<std::string> readPropertyListText(const std::filesystem::path& file,
                                                const std::string& key);

}  // namespace velmora
