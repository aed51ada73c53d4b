#pragma once

#include <string>
#include <vector>

namespace velmora {

// The names in the folder open as `folder`, without "." and ".."; none when it cannot be read.
// The descriptor stays the caller's and is not moved.
std::vector<std::string> folderEntryNames(int folder);

}  // namespace velmora
