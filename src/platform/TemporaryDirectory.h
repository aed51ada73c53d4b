#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/TreeRemoval.h"

namespace velmora {

// The folder for temporary files: TMPDIR when it names an existing folder by an absolute path,
// otherwise /tmp. Never a relative path, so nothing temporary lands in the current directory.
std::filesystem::path temporaryDirectory();

// A fresh folder "<prefix><UUID>" in temporaryDirectory(), removed with everything in it when
// the object goes away. It is made in one step that fails when the name is taken (a new UUID is
// then tried), with no access for group or others whatever the umask, so nobody else can look
// into it or slip anything in beforehand. Every work folder of the installer is made here.
class TemporaryDirectory {
 public:
  // A failure to create it is not thrown here; creationError() says what it was.
  explicit TemporaryDirectory(const std::string& prefix);
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Empty once the folder exists.
  std::error_code creationError() const { return creationError_; }

  // Removes the folder now (the destructor then has nothing left to do) and says what could
  // not be removed.
  RemovalReport remove();

 private:
  std::filesystem::path path_;
  std::error_code creationError_;
  bool removed_ = false;
};

}  // namespace velmora
