/*
 * Checks a name by its bytes alone, without touching the file system; a 255-byte name still
 * passes.
 */
#include "platform/FileName.h"

namespace velmora {

bool isSingleFileName(std::string_view name) {
  constexpr std::size_t kNameMax = 255;
  return !name.empty() && name.size() <= kNameMax && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace velmora
