#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PackageFileName.h"
#include "host/HostArch.h"

namespace velmora::devservice {

// One package file with what the release answer tells about it.
struct PackageFile {
  PackageFileName file;
  std::filesystem::path path;
  std::int64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal characters
};

// The package files of one folder with their sizes and digests. A file is hashed when it is
// first seen and again only when its size or modification time changes; every question
// looks at the folder anew, so files may be added, replaced or removed while the service
// runs. Safe to use from several threads.
class PackageCatalog {
 public:
  // Throws std::runtime_error when the folder cannot be read.
  explicit PackageCatalog(std::filesystem::path folder);

  // The package to offer for the architecture, if the folder has one.
  std::optional<PackageFile> current(HostArch arch);
  // The package file of that exact name, if the folder has one.
  std::optional<PackageFile> find(const std::string& name);
  // Every package file, ordered by name.
  std::vector<PackageFile> all();
  // Names in the folder that do not follow the naming rule (for a warning at start).
  std::vector<std::string> ignoredNames();

  const std::filesystem::path& folder() const { return folder_; }

 private:
  // What tells that a file changed: a new inode (replaced by rename), size or times.
  struct Stamp {
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    bool operator==(const Stamp&) const = default;
  };
  struct Entry {
    PackageFile package;
    Stamp stamp;
  };

  void refreshLocked();

  std::filesystem::path folder_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::vector<std::string> ignored_;
};

// SHA-256 of a file, read in blocks; the file is never held in memory whole.
std::string fileSha256(const std::filesystem::path& file);

}  // namespace velmora::devservice
