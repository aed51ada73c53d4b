#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "download/DownloadProgress.h"
#include "platform/Url.h"
#include "support/ScopedEnvironment.h"

namespace velmora::testing {

// `size` bytes that look random and are the same on every run.
std::string patternBytes(std::size_t size, unsigned seed = 1);

// The digest of a file as /usr/bin/sha256sum computes it, in one go.
std::string sha256sumOf(const std::filesystem::path& file);

std::string readFile(const std::filesystem::path& file);

// The time as an HTTP Date header writes it ("Sun, 03 Jan 2027 10:00:00 GMT"), in English
// whatever the locale.
std::string httpDate(std::time_t at);

HttpUrl httpUrl(const std::string& text);

// A write past `bytes` fails with EFBIG (the process's file-size limit, SIGXFSZ ignored) until
// lift() or the end of the scope. The whole process is limited: only for tests that write no
// other file meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes);
  ~FileSizeLimit() { lift(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool inForce() const { return inForce_; }
  void lift();

 private:
  std::uint64_t old_ = 0;
  bool inForce_ = false;
};

// Collects the reports of a downloader with the moment each arrived; any thread.
class ProgressLog {
 public:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    DownloadProgress progress;
    Clock::time_point at;
  };

  // What to give the downloader as its progress handler.
  std::function<void(const DownloadProgress&)> handler() {
    return [this](const DownloadProgress& progress) { record(progress); };
  }
  void record(const DownloadProgress& progress);
  std::vector<Entry> entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace velmora::testing
