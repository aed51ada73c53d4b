#include "platform/PropertyList.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <system_error>

namespace velmora {
namespace {

std::string readWholeFile(const std::filesystem::path& file) {
  const auto fail = [&file] {
    throw std::filesystem::filesystem_error("cannot read", file,
                                            std::error_code(errno, std::generic_category()));
  };
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail();
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int error = errno;
      ::close(fd);
      errno = error;
      fail();
    }
  }
  ::close(fd);
  return bytes;
}

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistHandle = std::unique_ptr<void, PlistFree>;

}  // namespace

PropertyListError::PropertyListError(const std::filesystem::path& file)
    : std::runtime_error("not a property list: " + file.string()) {}

std::optional<std::string> readPropertyListText(const std::filesystem::path& file,
                                                const std::string& key) {
  const std::string bytes = readWholeFile(file);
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
