#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/FolderLock.h"
#include "platform/TreeRemoval.h"

namespace velmora {

// The folder for temporary files: TMPDIR when it names an existing folder by an absolute path,
// otherwise /tmp. Never a relative path, so nothing temporary lands in the current directory.
std::filesystem::path temporaryDirectory();

// A fresh folder "<prefix><UUID>" in temporaryDirectory(), removed with everything in it when
// the object goes away. It is made in one step that fails when the name is taken (a new UUID is
// then tried), with no access for group or others whatever the umask, so nobody else can look
// into it or slip anything in beforehand. Every work folder of the installer is made here.
// While the object lives it holds a lock on the folder, which tells a later run that the
// folder's owner is still there (see removeAbandonedFolders).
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

  // Removes the folder now and says what could not be removed. Calling it again removes
  // whatever has appeared since; the destructor does so a last time.
  RemovalReport remove();

 private:
  std::filesystem::path path_;
  std::error_code creationError_;
  FolderLock ownership_;  // held while the object lives: its owner is here
  bool owned_ = false;     // this object made the folder

};

// How old an unlocked folder must be before it counts as abandoned: a folder is locked a moment
// after it is made, and that moment must not look like an abandoned folder.
inline constexpr std::chrono::seconds kAbandonedFolderAge{60};

// Removes the folders "<prefix>…" of temporaryDirectory() whose owner is gone: real folders of
// this user, not locked by anyone, unchanged for `minimumAge` — what a killed installer left.
// Returns the folders removed. Never throws.
std::vector<std::filesystem::path> removeAbandonedFolders(const std::string& prefix,
                                                          std::chrono::seconds minimumAge = kAbandonedFolderAge);

}  // namespace velmora
