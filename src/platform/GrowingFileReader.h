#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/StopToken.h"

namespace velmora {

// Reads a file from its start while someone else still creates and appends to it. The file
// must not exist yet when the reader starts waiting for it (a file left from before would be
// read instead): whoever writes it creates it afresh.
class GrowingFileReader {
 public:
  explicit GrowingFileReader(std::filesystem::path file);
  ~GrowingFileReader();
  GrowingFileReader(const GrowingFileReader&) = delete;
  GrowingFileReader& operator=(const GrowingFileReader&) = delete;

  // Up to `size` next bytes into `buffer`: waits while the writer is behind. 0 once the file
  // is complete and everything has been read, or when `stop` is requested. Throws
  // std::system_error when the file cannot be read, or is longer than its announced size.
  std::size_t read(char* buffer, std::size_t size, stop_token stop);

  // The writer is done: the file has `size` bytes. Any thread.
  void complete(std::int64_t size);

  // Lets go of the file; the reader reads nothing more. The reading thread's call.
  void close();

  std::int64_t offset() const { return offset_; }

 private:
  bool open();
  void waitForMore(stop_token& stop);

  std::filesystem::path file_;
  int fd_ = -1;
  bool closed_ = false;
  std::int64_t offset_ = 0;
  std::mutex lock_;
  std::condition_variable_any changed_;
  std::optional<std::int64_t> finalSize_;  // guarded by lock_
};

}  // namespace velmora
