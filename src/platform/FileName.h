#pragma once

#include <string_view>

namespace velmora {

// True for one name inside a folder: not empty, not "." or "..", no "/" and no NUL, at most
// 255 bytes. Anything else could name a file outside the folder it is joined to.
bool isSingleFileName(std::string_view name);

}  // namespace velmora
