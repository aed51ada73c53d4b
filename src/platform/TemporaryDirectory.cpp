#include "platform/TemporaryDirectory.h"

#include <system_error>

#include "platform/Uuid.h"

namespace velmora {

TemporaryDirectory::TemporaryDirectory(const std::string& prefix) {
  std::error_code ignored;
  path_ = std::filesystem::temp_directory_path(ignored) / (prefix + makeUuid());
  std::filesystem::create_directories(path_, ignored);
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace velmora
