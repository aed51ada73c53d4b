#pragma once

#include <cstddef>
#include <filesystem>

namespace velmora {

// The file a download is written to: created empty (replacing an existing one), written in
// full or not at all, closed once: by close(), whose result counts, or else by the destructor.
class OutputFile {
 public:
  // Throws std::system_error when the file cannot be created or opened.
  explicit OutputFile(const std::filesystem::path& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes every byte, resuming after short writes and interruptions. Returns 0, or the
  // errno of the write that failed (ENOSPC when the volume is full).
  int writeAll(const char* data, std::size_t size);

  // Returns 0, or the errno of the close that failed: a network file system may report a
  // failed write only here. The descriptor is gone either way.
  int close();

 private:
  int fd_ = -1;
};

}  // namespace velmora
