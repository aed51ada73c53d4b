#pragma once

#include <cstddef>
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

// The largest property-list file read; an Info.plist is a few kilobytes.
inline constexpr std::size_t kMaxPropertyListBytes = 1024 * 1024;

// Reads a property-list file (XML or binary) and returns the text value of one entry of its
// top-level dictionary; nothing when the top level is not a dictionary or the entry is
// missing or not text. The file is opened as a RegularFile: a symbolic link, a FIFO, a device
// or a file over kMaxPropertyListBytes is refused. A read failure or refusal throws
// std::filesystem::filesystem_error, a file that is no property list throws PropertyListError.
std::optional<std::string> readPropertyListText(const std::filesystem::path& file,
                                                const std::string& key);

}  // namespace velmora
