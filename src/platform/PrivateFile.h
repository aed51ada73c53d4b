#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

// Writes `bytes` to a file made anew for this user alone (0600), so that nothing another user
// prepared can be written through: a regular file already of that name (the user chose it) is
// removed first; a link, a folder or anything else stays and is refused, and the open never
// follows a link nor takes a file that appeared meanwhile. Empty on success, else why not, in
// English.
std::string writeNewPrivateFile(const std::filesystem::path& file, std::string_view bytes);

}  // namespace velmora
