#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "download/DownloadProgress.h"
#include "download/DownloadError.h"
#include "download/ResumeRefused.h"
#include "platform/Cancelled.h"
#include "platform/Http.h"
#include "platform/StopToken.h"
#include "platform/Url.h"

namespace velmora {

class PartialPackage;
class SerialQueue;

// What a successful download delivers.
struct DownloadedFile {
  std::filesystem::path file;
  std::string sha256;    // 64 lower-case hexadecimal characters
  std::int64_t size = 0;  // the bytes that were hashed, whatever the path holds now
};

struct DownloaderSettings {
  std::chrono::milliseconds idleTimeout{30'000};      // longest wait for the next byte
  // Longest wait for the answer's headers; 0 = only the idle limit. Worth setting when another
  // route can take over: a route that answers a HEAD at once but never a GET then costs this.
  std::chrono::milliseconds answerTimeout{0};
  // Longest transfer, for a route without the idle limit or the low-speed rule: with both, a
  // route that keeps delivering is never cut by total time (see routeTimeLimit).
  std::chrono::milliseconds totalTimeout{1'800'000};
  // A route slower than this for the whole window ends as a network error.
  std::int64_t lowSpeedBytesPerSecond = 1000;
  std::chrono::seconds lowSpeedWindow{60};
  // PEM file of the certificate authorities to trust instead of the system's; empty = the
  // system's. Certificates are verified either way.
  std::filesystem::path caFile;
  // Names the transfers in the trace line saying which way each went ("route 2").
  std::string traceLabel;
  // Runs after the transfer has been created and before it may start; lets a test cancel
  // exactly in between.
  std::function<void()> afterTaskCreated;
};

// The total limit a route is held to: none where both the no-data limit and the low-speed rule
// hold, since those cut a route that stalls and one that keeps delivering may take as long as
// it needs (a slow but steady link); `total` otherwise (0 = none).
std::chrono::milliseconds routeTimeLimit(std::chrono::milliseconds total, std::chrono::milliseconds idle,
                                         std::int64_t lowSpeedBytesPerSecond, std::chrono::seconds lowSpeedWindow);

// Fetches one package into a folder, hashing it while it streams to disk, with throttled
// progress reports and a cancel() that takes effect at once from any thread. One instance
// serves one download: the speed smoothing carries over from construction.
//
// Resources: by the time download() delivers its outcome, the file is closed and the
// transfer, with its connection to the server and libcurl's wake-up descriptors, has been
// released. After cancel() the outcome comes at once and the rest follows as soon as the
// transfer notices, without waiting for the server. The destructor never waits for the
// network, nor for a name lookup in progress: it aborts a transfer still winding down and
// joins the downloader's thread, so it returns as soon as a progress report or a chunk's
// write already under way has finished.
class Downloader {
 public:
  using ProgressHandler = std::function<void(const DownloadProgress&)>;

  // The handler is called on the downloader's own thread; it must not wait for the thread that
  // destroys the downloader.
  explicit Downloader(ProgressHandler onProgress, DownloaderSettings settings = {});
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Blocks until the outcome. Throws DownloadError, Cancelled (after cancel() or a stop
  // request), or the file-system error of the folder,
  // the file (also a failed close, as a network file system reports a deferred write error)
  // or the free-space query; a full volume at any point is DownloadError::diskFull. A stop
  // request on `stop` acts like cancel().
  //
  // With an expected size, the server must deliver exactly that: a Content-Length that
  // differs ends the route before any byte is written, with sizeMismatch(expected, announced
  // length); a body that runs past it ends the route at once, with sizeMismatch(expected,
  // bytes sent so far), and the bytes past the size are not written. A shorter body without
  // a length is left to the caller's check. Without an expected size the server's length is
  // taken as the total.
  DownloadedFile download(const HttpUrl& url, std::optional<std::int64_t> expectedSize,
                          const std::filesystem::path& dir, stop_token stop = {});

  // Continues `into`: with bytes already kept it asks for the rest with Range, and appends
  // only a 206 whose Content-Range is exactly that rest of the expected size. A 200 starts over
  // on that answer: `startOver` (on the downloader's thread, before any byte of it is written)
  // must empty `into`; without it, or when it throws, the 200 is refused like a 416 or any
  // other 206: ResumeRefused, nothing kept of the answer. Any other status (a 503, a 404) is
  // that status's DownloadError, and `into` keeps its bytes. The size rules are
  // those above, counted over the whole package; once every expected byte is kept, an answer
  // that gave no length is not waited on to end. On success the digest covers every kept
  // byte and `into` is closed. May be called again after a failure (not after a cancel), to
  // continue the same package: the progress carries on.
  DownloadedFile download(const HttpUrl& url, std::optional<std::int64_t> expectedSize, PartialPackage& into,
                          stop_token stop = {}, std::function<void()> startOver = {});

  // The Retry-After of the last answer, if it had one.
  std::optional<std::string> retryAfter() const { return retryAfter_; }
  // The last transfer was accepted and then broke off (closed, reset): worth asking again.
  bool lastTransferCut() const { return cut_; }
  // The last transfer's network error was the network's, not the server's (see
  // http::Outcome::unreached): what a computer that slept, or a link that went down, meets.
  bool lastTransferUnreached() const { return unreached_; }

  // cancel() was called (or a stop request came through download()).

  // Any thread, any time, any number of times; only the first outcome counts. Once the
  // transfer itself has ended, its outcome stands: the cancel comes too late to change it.
  void cancel();

 private:
  using Clock = std::chrono::steady_clock;
  // Errors travel as values and are thrown on the waiting thread.
  using Outcome = std::variant<DownloadedFile, DownloadError, Cancelled, std::system_error, ResumeRefused>;

  bool didReceiveResponse(const http::ResponseHead& head);
  bool didReceiveRest(const http::ResponseHead& head);
  bool didReceiveData(const char* data, std::size_t size);
  bool startOverNow();
  void beginAnswer(PartialPackage& into, std::optional<std::int64_t> expectedSize, std::function<void()> startOver);
  http::Options requestOptions() const;
  bool start(std::shared_ptr<http::Transfer> task, std::promise<Outcome> slot);
  void didComplete(const http::Outcome& outcome);
  int flushTarget();
  void deliverFile();
  void reportIfDue();
  Outcome writeFailure(int error, const char* operation, std::int64_t packageSize) const;
  void finish(Outcome outcome);
  void release();
  bool cancelDelivered() const;
  void trace(std::string_view message) const;

  // Set up by download() before the transfer starts, then used only on the session's thread.
  PartialPackage* target_ = nullptr;  // let go by finish(), under fileLock_
  std::int64_t resumeFrom_ = 0;       // bytes kept before this answer
  std::function<void()> startOver_;
  std::optional<std::string> retryAfter_;
  bool accepted_ = false;  // the answer was taken and its body was being written
  bool lengthAnnounced_ = false;  // the answer said how long its body is
  bool allArrived_ = false;       // every promised byte is kept: the transfer was ended here
  bool cut_ = false;
  bool bodyStarted_ = false;  // a byte of this answer's body has been taken
  bool startOverPending_ = false;  // a 200 to a Range request: the kept bytes go at its first byte
  // The answer announced another length than the package's: the error, unless it is a page.
  std::optional<DownloadError> wrongLength_;
  std::string host_;          // the route's host, as its errors name it
  bool unreached_ = false;
  std::int64_t received_ = 0;
  std::optional<std::int64_t> promisedSize_;  // the caller's expected size
  std::optional<std::int64_t> expectedTotal_;
  Clock::time_point lastTick_;
  std::int64_t lastBytes_ = 0;
  double speed_ = 0;
  std::optional<std::filesystem::path> destination_;
  // The outcome a callback decided on; delivered once the transfer has been released.
  std::optional<Outcome> decided_;

  // Guarded by lock_.
  std::optional<std::promise<Outcome>> continuation_;
  std::shared_ptr<http::Transfer> currentTask_;
  bool cancelled_ = false;
  bool transferEnded_ = false;  // the transfer has returned; its outcome is on its way
  bool cancelDelivered_ = false;  // cancel() delivered the outcome of the transfer under way

  ProgressHandler onProgress_;
  DownloaderSettings settings_;
  mutable std::mutex lock_;
  std::mutex fileLock_;  // a write in progress and the closing of the file never overlap
  std::unique_ptr<SerialQueue> session_;  // last: its thread ends before the rest goes away
};

}  // namespace velmora
