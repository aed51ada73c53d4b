#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "download/DownloadProgress.h"
#include "download/BackgroundHasher.h"
#include "download/DownloadError.h"
#include "platform/Http.h"
#include "platform/Url.h"

namespace velmora {

class OutputFile;
class SerialQueue;

// What a successful download delivers.
struct DownloadedFile {
  std::filesystem::path file;
  std::string sha256;  // 64 lower-case hexadecimal characters
};

struct DownloaderSettings {
  std::chrono::milliseconds idleTimeout{30'000};      // longest wait for the next byte
  std::chrono::milliseconds totalTimeout{1'800'000};  // longest transfer
  // Runs after the transfer has been created and before it may start; lets a test cancel
  // exactly in between.
  std::function<void()> afterTaskCreated;
};

// Fetches one package into a folder, hashing it while it streams to disk, with throttled
// progress reports and a cancel() that takes effect at once from any thread. One instance
// serves one download: the speed smoothing carries over from construction.
class Downloader {
 public:
  using ProgressHandler = std::function<void(const DownloadProgress&)>;

  // The handler is called on the downloader's own thread.
  explicit Downloader(ProgressHandler onProgress, DownloaderSettings settings = {});
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Blocks until the outcome. Throws DownloadError, or the file-system error of the folder,
  // the file or the free-space query. A stop request on `stop` acts like cancel().
  DownloadedFile download(const HttpUrl& url, std::optional<std::int64_t> expectedSize,
                          const std::filesystem::path& dir, std::stop_token stop = {});

  // Any thread, any time, any number of times; only the first outcome counts.
  void cancel();

 private:
  using Clock = std::chrono::steady_clock;
  // Errors travel as values and are thrown on the waiting thread.
  using Outcome = std::variant<DownloadedFile, DownloadError, std::system_error>;

  bool didReceiveResponse(const http::ResponseHead& head);
  bool didReceiveData(const char* data, std::size_t size);
  void didComplete(const http::Outcome& outcome);
  void reportIfDue();
  Outcome writeFailure(int error, std::size_t chunkSize) const;
  void finish(Outcome outcome);
  void closeFile();
  void trace(std::string_view message) const;

  // Set up by download() before the transfer starts, then used only on the session's thread.
  std::unique_ptr<OutputFile> handle_;  // also closed by finish(), under fileLock_
  std::optional<BackgroundHasher> hasher_;
  std::int64_t received_ = 0;
  std::optional<std::int64_t> expectedTotal_;
  Clock::time_point lastTick_;
  std::int64_t lastBytes_ = 0;
  double speed_ = 0;
  std::optional<std::filesystem::path> destination_;

  // Guarded by lock_.
  std::optional<std::promise<Outcome>> continuation_;
  std::shared_ptr<http::Transfer> currentTask_;
  bool cancelled_ = false;

  ProgressHandler onProgress_;
  DownloaderSettings settings_;
  std::mutex lock_;
  std::mutex fileLock_;  // a write in progress and the closing of the file never overlap
  std::unique_ptr<SerialQueue> session_;  // last: its thread ends before the rest goes away
};

}  // namespace velmora
