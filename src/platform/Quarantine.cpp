/*
 * Reads one extended attribute by asking for its size and then fetching the value, repeating both
 * when the value outgrew the buffer in between. The platforms differ in the call's signature and
 * in the error for a missing attribute, which the wrapper and the constant even out.
 */
#include "platform/Quarantine.h"

#include <sys/xattr.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/ToolTable.h"

namespace velmora {
namespace {

#ifdef __APPLE__
constexpr int kNoAttribute = ENOATTR;
ssize_t attributeValue(const char* path, const char* name, void* buffer, size_t size) {
  return ::getxattr(path, name, buffer, size, 0, 0);
}
#else
constexpr int kNoAttribute = ENODATA;
ssize_t attributeValue(const char* path, const char* name, void* buffer, size_t size) {
  return ::getxattr(path, name, buffer, size);
}
#endif

}  // namespace

std::optional<std::string> readQuarantine(const std::filesystem::path& path) {
  const std::string name = toolTable()->quarantineAttribute;
  // The value may grow between asking its size and reading it: ask again then.
  for (;;) {
    const ssize_t size = attributeValue(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) {
      if (errno == kNoAttribute) return std::nullopt;
      throw std::system_error(errno, std::generic_category(), "getxattr " + path.string());
    }
    std::vector<char> value(static_cast<std::size_t>(size));
    const ssize_t read = attributeValue(path.c_str(), name.c_str(), value.data(), value.size());
    // The value may have shrunk meanwhile, so the second call's count sets the length.
    if (read >= 0) return std::string(value.data(), static_cast<std::size_t>(read));
    // An attribute removed between the two calls counts as never set.
    if (errno == kNoAttribute) return std::nullopt;
    if (errno != ERANGE) {
      throw std::system_error(errno, std::generic_category(), "getxattr " + path.string());
    }
  }
}

}  // namespace velmora
