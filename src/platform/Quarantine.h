#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

// The quarantine attribute of a file or bundle folder (the attribute's name comes from the
// tool table); nothing when it carries none. Other failures (a missing path, a file system
// without extended attributes) throw std::system_error.
std::optional<std::string> readQuarantine(const std::filesystem::path& path);

}  // namespace velmora
