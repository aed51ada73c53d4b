#include "platform/TemporaryDirectory.h"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "platform/Uuid.h"

namespace velmora {

std::filesystem::path temporaryDirectory() {
  const char* configured = std::getenv("TMPDIR");
  if (configured && *configured) {
    const std::filesystem::path candidate(configured);
    std::error_code error;
    if (candidate.is_absolute() && std::filesystem::is_directory(candidate, error)) {
      return candidate;
    }
  }
  return "/tmp";
}

TemporaryDirectory::TemporaryDirectory(const std::string& prefix)
    : path_(temporaryDirectory() / (prefix + makeUuid())) {
  // Private to this user: no one else may look into or change what is unpacked here.
  ::mkdir(path_.c_str(), 0700);
}

TemporaryDirectory::~TemporaryDirectory() { remove(); }

RemovalReport TemporaryDirectory::remove() {
  if (removed_) return {};
  removed_ = true;
  return removeTree(path_);
}

}  // namespace velmora
