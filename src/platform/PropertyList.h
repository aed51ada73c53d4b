#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora {

// A file that holds no property list in any format the reader knows (XML, binary), or one
// the reader refuses to parse (nested too deep, too many objects, a binary structure that
// points outside itself).
class PropertyListError : public std::runtime_error {
 public:
  PropertyListError(const std::filesystem::path& file, const std::string& reason);
  // What is wrong, without the file's name: "nested deeper than 512 levels".
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// The largest property-list file read; an Info.plist is a few kilobytes.
inline constexpr std::size_t kMaxPropertyListBytes = 1024 * 1024;
// Property lists nested deeper, or holding more objects (a binary list's shared objects
// counted each time they are used), are refused before they are parsed: the parser recurses
// once per level and copies shared objects.
inline constexpr std::size_t kMaxPropertyListDepth = 512;
inline constexpr std::size_t kMaxPropertyListObjects = 100000;

// Why these bytes must not be handed to the parser (nesting past kMaxPropertyListDepth, more
// than kMaxPropertyListObjects objects, a binary list whose trailer, offset table or object
// references point outside it, a format other than XML and binary); nothing when they may.
// Works without recursion, whatever the bytes.
std::optional<std::string> propertyListRefusal(std::string_view bytes);

// Reads a property-list file (XML or binary) and returns the text value of one entry of its
// top-level dictionary; nothing when the top level is not a dictionary or the entry is
// missing or not text. The file is opened as a RegularFile: a symbolic link, a FIFO, a device
// or a file over kMaxPropertyListBytes is refused. A read failure or refusal throws
// std::filesystem::filesystem_error, a file that is no property list or that
// propertyListRefusal() refuses throws PropertyListError.
std::optional<std::string> readPropertyListText(const std::filesystem::path& file,
                                                const std::string& key);

}  // namespace velmora
