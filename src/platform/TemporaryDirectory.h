#pragma once

#include <filesystem>
#include <string>

namespace velmora {

// A fresh folder "<prefix><UUID>" in the system's temporary directory, removed with
// everything in it when the object goes away. A failure to create it is not reported here:
// whatever is written into it later fails with its own error.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(const std::string& prefix);
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace velmora
