#include "download/Downloader.h"

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <system_error>

#include "download/DownloadError.h"
#include "download/UserAgent.h"
#include "download/DownloadFileName.h"
#include "download/FreeSpace.h"
#include "download/NetworkCause.h"
#include "download/ContentRange.h"
#include "download/PartialPackage.h"
#include "download/SerialQueue.h"
#include "download/SpeedEstimate.h"
#include "platform/Cancelled.h"
#include "platform/StopToken.h"
#include "platform/Trace.h"

namespace velmora {
namespace {

constexpr double kReportInterval = 0.25;  // seconds

std::string identityText(const void* object) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", object);
  return text;
}

}  // namespace

std::chrono::milliseconds routeTimeLimit(std::chrono::milliseconds total, std::chrono::milliseconds idle,
                                         std::int64_t lowSpeedBytesPerSecond, std::chrono::seconds lowSpeedWindow) {
  const bool guarded = idle.count() > 0 && lowSpeedBytesPerSecond > 0 && lowSpeedWindow.count() > 0;
  return guarded ? std::chrono::milliseconds{0} : total;
}

Downloader::Downloader(ProgressHandler onProgress, DownloaderSettings settings)
    : lastTick_(Clock::now()),
      onProgress_(std::move(onProgress)),
      settings_(std::move(settings)),
      session_(std::make_unique<SerialQueue>()) {
  trace("init session=" + identityText(session_.get()));
}

Downloader::~Downloader() {
  std::shared_ptr<http::Transfer> task;
  {
    std::lock_guard guard(lock_);
    task = std::move(currentTask_);
  }
  if (task) task->abort();  // wakes it at once, whatever the server does
  // Taken under the lock that also covers handing the job over, so a downloader destroyed on
  // another thread while download() runs never pulls the session from under it.
  std::unique_ptr<SerialQueue> session;
  {
    std::lock_guard guard(lock_);
    session = std::move(session_);
  }
  // Outside the lock: the job takes lock_ once its transfer returns, so joining the thread while
  // holding it would deadlock.
  session.reset();
}

DownloadedFile Downloader::download(const HttpUrl& url, std::optional<std::int64_t> expectedSize,
                                    const std::filesystem::path& dir, stop_token stop) {
  {
    std::lock_guard guard(lock_);
    if (cancelled_) throw Cancelled(kDownloadCancelledText);
  }
  std::filesystem::create_directories(dir);
  if (expectedSize) checkFreeSpace(*expectedSize, dir);
  PartialPackage file(dir / downloadFileName(url));
  return download(url, expectedSize, file, stop);
}

DownloadedFile Downloader::download(const HttpUrl& url, std::optional<std::int64_t> expectedSize,
                                    PartialPackage& into, stop_token stop, std::function<void()> startOver) {
  {
    std::lock_guard guard(lock_);
    if (cancelled_) throw Cancelled(kDownloadCancelledText);
    transferEnded_ = false;
    cancelDelivered_ = false;
  }
  host_ = url.host;
  beginAnswer(into, expectedSize, std::move(startOver));
  stop_callback onStop(stop, [this] {
    trace("onCancel");
    cancel();
  });
  std::promise<Outcome> slot;
  std::future<Outcome> outcome = slot.get_future();
  trace("attempt createTask inst=" + identityText(this) + (resumeFrom_ > 0 ? " from=" + std::to_string(resumeFrom_) : ""));
  auto task = std::make_shared<http::Transfer>(url.text, requestOptions());
  task->onResponse = [this](const http::ResponseHead& head) { return didReceiveResponse(head); };
  task->onData = [this](const char* data, std::size_t size) { return didReceiveData(data, size); };
  trace("createTask ok");
  if (settings_.afterTaskCreated) settings_.afterTaskCreated();
  if (!start(std::move(task), std::move(slot))) {
    release();
    throw Cancelled(kDownloadCancelledText);
  }
  trace("resume returned");
  Outcome result = outcome.get();
  // Let go of the file here, on the thread that waits for it: a cancel, which may come from the
  // window's thread, never waits for a write in progress.
  release();
  if (auto* delivered = std::get_if<DownloadedFile>(&result)) return std::move(*delivered);
  if (auto* error = std::get_if<DownloadError>(&result)) throw std::move(*error);
  if (auto* cancelled = std::get_if<Cancelled>(&result)) throw std::move(*cancelled);
  if (auto* refused = std::get_if<ResumeRefused>(&result)) throw std::move(*refused);
  throw std::get<std::system_error>(std::move(result));
}

// Everything one answer is judged by, set afresh before its request.
void Downloader::beginAnswer(PartialPackage& into, std::optional<std::int64_t> expectedSize,
                             std::function<void()> startOver) {
  {
    std::lock_guard guard(fileLock_);
    target_ = &into;
  }
  resumeFrom_ = into.size();
  received_ = resumeFrom_;
  lastBytes_ = std::min(lastBytes_, received_);
  promisedSize_ = expectedSize;
  expectedTotal_ = expectedSize;
  destination_ = into.file();
  startOver_ = std::move(startOver);
  decided_.reset();
  retryAfter_.reset();
  accepted_ = false;
  lengthAnnounced_ = false;
  allArrived_ = false;
  cut_ = false;
  bodyStarted_ = false;
  startOverPending_ = false;
  wrongLength_.reset();
  unreached_ = false;
}

http::Options Downloader::requestOptions() const {
  http::Options request;
  request.headers = {kUserAgentHeader};
  if (resumeFrom_ > 0) request.headers.push_back("Range: bytes=" + std::to_string(resumeFrom_) + "-");
  request.idleTimeout = settings_.idleTimeout;
  request.answerTimeout = settings_.answerTimeout;
  request.totalTimeout = routeTimeLimit(settings_.totalTimeout, settings_.idleTimeout,
                                        settings_.lowSpeedBytesPerSecond, settings_.lowSpeedWindow);
  request.lowSpeedBytesPerSecond = settings_.lowSpeedBytesPerSecond;
  request.lowSpeedWindow = settings_.lowSpeedWindow;
  request.caFile = settings_.caFile.string();
  request.traceLabel = settings_.traceLabel;
  return request;
}

// Hands the transfer to the session, unless a cancel came first; false then.
bool Downloader::start(std::shared_ptr<http::Transfer> task, std::promise<Outcome> slot) {
  std::lock_guard guard(lock_);
  if (cancelled_ || !session_) return false;
  continuation_ = std::move(slot);
  currentTask_ = task;
  trace("resume");
  // The job holds the last references to the transfer besides currentTask_: both go before the
  // outcome is delivered, so no connection outlives it.
  session_->async([this, task = std::move(task)]() mutable {
    const http::Outcome outcome = task->perform();
    {
      std::lock_guard guard(lock_);
      currentTask_.reset();
      transferEnded_ = true;
    }
    task.reset();
    didComplete(outcome);
  });
  return true;
}

bool Downloader::cancelDelivered() const {
  std::lock_guard guard(lock_);
  return cancelDelivered_;
}

void Downloader::cancel() {
  std::shared_ptr<http::Transfer> task;
  bool ended = false;
  {
    std::lock_guard guard(lock_);
    cancelled_ = true;
    task = std::move(currentTask_);
    ended = transferEnded_;
    cancelDelivered_ = cancelDelivered_ || !ended;
  }
  if (task) task->abort();
  // A transfer that has already ended has its outcome: a late cancel does not rewrite it.
  if (!ended) finish(Cancelled(kDownloadCancelledText));
}

bool Downloader::didReceiveResponse(const http::ResponseHead& head) {
  retryAfter_ = head.header("retry-after");
  // A sign-in page is no part of any package: judged before anything kept is touched.
  if (http::isSignInAnswer(head)) {
    decided_ = DownloadError::signInPage(host_);
    return false;
  }
  if (resumeFrom_ > 0 && head.status == 200 && startOver_) {
    // The whole package instead of its rest: taken from its start, once its first bytes show
    // that it is no page (what was kept stays until then).
    startOverPending_ = true;
    resumeFrom_ = 0;
    received_ = 0;
    lastBytes_ = 0;
  }
  if (resumeFrom_ > 0) return didReceiveRest(head);
  if (head.status < 200 || head.status > 299) {
    decided_ = DownloadError::http(head.status);
    return false;
  }
  if (promisedSize_ && head.contentLength && *head.contentLength != *promisedSize_) {
    // Decided by the body's first bytes, none of which is written: a page is not a package of
    // the wrong size.
    wrongLength_ = DownloadError::sizeMismatch(*promisedSize_, *head.contentLength);
    if (*head.contentLength == 0) {
      decided_ = std::move(wrongLength_);
      return false;
    }
    return true;
  }
  if (head.contentLength && *head.contentLength > 0) expectedTotal_ = head.contentLength;
  lengthAnnounced_ = head.contentLength.has_value();
  accepted_ = true;
  return true;
}

// Empties the package for an answer that sends all of it; false when that cannot be done (the
// decided outcome says why).
bool Downloader::startOverNow() {
  startOverPending_ = false;
  try {
    std::lock_guard guard(fileLock_);
    if (!target_) return false;
    startOver_();
  } catch (const std::exception& error) {
    decided_ = ResumeRefused(std::string("cannot start over: ") + error.what());
    return false;
  }
  trace("range answered with 200: starting over");
  return true;
}

// Only the exact rest of the package is appended; a span that is not the rest starts over. A
// status that is no answer to the range at all is judged as that status, keeping the bytes.
bool Downloader::didReceiveRest(const http::ResponseHead& head) {
  const std::optional<std::string> text = head.header("content-range");
  if (head.status != 206 && head.status != 416 && (head.status < 200 || head.status > 299)) {
    decided_ = DownloadError::http(head.status);
    return false;
  }
  if (head.status != 206) {
    decided_ = ResumeRefused("asked for bytes from " + std::to_string(resumeFrom_) + ", answered HTTP " +
                             std::to_string(head.status));
    return false;
  }
  const std::optional<ContentRange> span = ContentRange::ofExactAnswer(head, resumeFrom_, std::nullopt, promisedSize_);
  if (!span) {
    decided_ = ResumeRefused("asked for bytes from " + std::to_string(resumeFrom_) + ", answered " +
                             (text ? "Content-Range: " + *text : std::string("without Content-Range")));
    return false;
  }
  expectedTotal_ = span->total;
  lengthAnnounced_ = head.contentLength.has_value();
  accepted_ = true;
  return true;
}

bool Downloader::didReceiveData(const char* data, std::size_t size) {
  // A page that did not say it is one is known by its first bytes, before any is written.
  if (!bodyStarted_ && http::looksLikeHtml(std::string_view(data, size))) {
    decided_ = DownloadError::signInPage(host_);
    return false;
  }
  bodyStarted_ = true;
  if (startOverPending_ && !startOverNow()) return false;
  if (wrongLength_) {
    decided_ = std::move(wrongLength_);
    return false;
  }
  const std::int64_t sent = received_ + static_cast<std::int64_t>(size);
  if (promisedSize_ && sent > *promisedSize_) {
    decided_ = DownloadError::sizeMismatch(*promisedSize_, sent);
    return false;
  }
  int error = 0;
  {
    std::lock_guard guard(fileLock_);
    if (!target_) return false;  // already ended: nobody wants the rest
    error = target_->append(data, size);
  }
  if (error != 0) {
    decided_ = writeFailure(error, "write", expectedTotal_.value_or(sent));
    return false;
  }
  received_ = sent;
  reportIfDue();
  // Every promised byte is here, and nothing said how long the body is: whether it ever ends
  // is the server's business, whether it is right is the final check's.
  if (promisedSize_ && sent == *promisedSize_ && !lengthAnnounced_) {
    allArrived_ = true;
    return false;
  }
  return true;
}

void Downloader::reportIfDue() {
  const Clock::time_point now = Clock::now();
  const double dt = std::chrono::duration<double>(now - lastTick_).count();
  if (dt < kReportInterval) return;
  const double rate = static_cast<double>(received_ - lastBytes_) / dt;
  speed_ = smoothedSpeed(speed_, rate);
  lastTick_ = now;
  lastBytes_ = received_;
  if (onProgress_) onProgress_({received_, expectedTotal_, speed_});
}

void Downloader::didComplete(const http::Outcome& outcome) {
  // Runs as the session's job, past libcurl's guard: what the last report throws is the
  // download's outcome, never the end of the thread nor an outcome that never comes.
  try {
    // A 200 to a Range request that sent no page: the package starts over on it, whatever
    // came of its body.
    if (startOverPending_ && !decided_) startOverNow();
    // Everything that arrived is in the file before the outcome is known: the next route, or
    // a later run, resumes right after it.
    const int writeError = flushTarget();
    // The proxy's 407 is no answer of the route: the user's login is what is missing.
    if (!outcome.proxyRefused.empty()) {
      finish(DownloadError::proxyAuth(outcome.proxyRefused));
      return;
    }
    if (decided_) {
      finish(std::move(*decided_));
      return;
    }
    if (wrongLength_) {
      finish(std::move(*wrongLength_));
      return;
    }
    if (writeError != 0) {
      finish(writeFailure(writeError, "write", expectedTotal_.value_or(received_)));
      return;
    }
    switch (outcome.failure) {
      case http::Failure::stopped:
        if (allArrived_) break;
        return;  // cancel() stopped it and has delivered the outcome
      case http::Failure::aborted:
        return;  // cancel() stopped it and has delivered the outcome
      case http::Failure::timedOut:
      case http::Failure::tooLarge:
      case http::Failure::transport:
        cut_ = accepted_ && outcome.failure == http::Failure::transport && !outcome.thrown;
        unreached_ = outcome.unreached;
        if (outcome.certificate) {
          finish(certificateError(host_, *outcome.certificate));
          return;
        }
        finish(DownloadError::network(outcome.message));
        return;
      case http::Failure::none:
        break;
    }
    deliverFile();
  } catch (const std::bad_alloc&) {
    // In the words of a callback that throws during the transfer: the same error either way.
    finish(DownloadError::network("out of memory while handling the response"));
  } catch (const std::exception& error) {
    finish(DownloadError::network(std::string("handling the response failed: ") + error.what()));
  } catch (...) {
    finish(DownloadError::network("handling the response failed"));
  }
}

int Downloader::flushTarget() {
  std::lock_guard guard(fileLock_);
  return target_ ? target_->flush() : 0;
}

// The transfer ended well: the file's digest, and the file system's last word on it.
void Downloader::deliverFile() {
  std::string digest;
  std::int64_t size = 0;
  int closeError = 0;
  {
    std::lock_guard guard(fileLock_);
    if (!target_ || cancelDelivered()) return;  // cancel() came first and has delivered the outcome
    digest = target_->digest();
    size = target_->size();
    // The last word of the file system: a network volume may report a failed write only here.
    closeError = target_->close();
  }
  if (closeError != 0) {
    finish(writeFailure(closeError, "close", expectedTotal_.value_or(received_)));
    return;
  }
  if (onProgress_) onProgress_({received_, expectedTotal_, speed_});
  finish(DownloadedFile{*destination_, digest, size});
}

// A full volume, or a used-up quota, reads like the check before the download: the package's
// threefold size against what is left. Any other failed write is the file-system error it is.
Downloader::Outcome Downloader::writeFailure(int error, const char* operation,
                                             std::int64_t packageSize) const {
  if (error != ENOSPC && error != EDQUOT) {
    return std::system_error(error, std::generic_category(),
                             std::string(operation) + " " + destination_->string());
  }
  std::int64_t free = 0;
  try {
    free = availableCapacity(destination_->parent_path()).value_or(0);
  } catch (const std::system_error&) {
    // the figure only decorates the message; the failure stands without it
  }
  return DownloadError::diskFull(spaceNeededFor(packageSize), free);
}

void Downloader::finish(Outcome outcome) {
  std::optional<std::promise<Outcome>> slot;
  {
    std::lock_guard guard(lock_);
    slot.swap(continuation_);
  }
  if (!slot) return;
  slot->set_value(std::move(outcome));
}

// From here on the transfer's bytes go nowhere: the package is its owner's again.
void Downloader::release() {
  std::lock_guard guard(fileLock_);
  target_ = nullptr;
}

void Downloader::trace(std::string_view message) const {
  const std::optional<std::string> path = Trace::environmentPath("VELMORA_DL_TRACE");
  // Without a path from the environment nothing is logged.
  if (!path) return;
  Trace::log("[dl " + identityText(this) + "] " + std::string(message), path);
}

}  // namespace velmora
