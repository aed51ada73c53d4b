#pragma once

#include <filesystem>
#include <string>

#include "platform/TreeRemoval.h"

namespace velmora {

// The folder for temporary files: TMPDIR when it names an existing folder by an absolute path,
// otherwise /tmp. Never a relative path, so nothing temporary lands in the current directory.
std::filesystem::path temporaryDirectory();

// A fresh folder "<prefix><UUID>" in temporaryDirectory(), readable by this user only, removed
// with everything in it when the object goes away. A failure to create it is not reported here:
// whatever is written into it later fails with its own error.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(const std::string& prefix);
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Removes the folder now (the destructor then has nothing left to do) and says what could
  // not be removed.
  RemovalReport remove();

 private:
  std::filesystem::path path_;
  bool removed_ = false;
};

}  // namespace velmora
