#include "download/RouteLoop.h"

#include <condition_variable>
#include <mutex>
#include <system_error>

#include "download/DownloadError.h"
#include "download/DownloadFileName.h"
#include "download/FreeSpace.h"
#include "download/ParallelPieces.h"
#include "download/PartialPackage.h"
#include "download/ResumeRefused.h"
#include "download/TransientFailure.h"
#include "platform/Cancelled.h"
#include "platform/StopToken.h"

namespace velmora::RouteLoop {
namespace {

constexpr const char* kCancelledText = "已取消下载。";
// A route that will not continue the package is asked once more from the start.
constexpr int kFreshStartsPerRoute = 1;

bool isMismatch(const DownloadError& error) {
  return error.as<DownloadError::SizeMismatch>() || error.as<DownloadError::ChecksumMismatch>();
}

// False when `stop` came first.
bool pause(std::chrono::milliseconds duration, stop_token stop) {
  std::mutex lock;
  std::condition_variable_any never;
  std::unique_lock guard(lock);
  return !waitFor(never, guard, stop, duration, [] { return false; }) && !stop.stop_requested();
}

// Tells the package file's follower, if there is one, how the file ended; an abandon also
// happens when the loop ends by an exception nobody expected.
class FollowerCall {
 public:
  FollowerCall() = default;
  ~FollowerCall() { abandon(); }
  FollowerCall(const FollowerCall&) = delete;
  FollowerCall& operator=(const FollowerCall&) = delete;

  bool active() const { return active_; }
  void start(Follower follower) {
    follower_ = std::move(follower);
    active_ = true;
  }
  void finished(std::int64_t size) {
    if (follower_.finished) follower_.finished(size);
    follower_ = {};
    active_ = false;
  }
  void abandon() {
    if (follower_.abandoned) follower_.abandoned();
    follower_ = {};
    active_ = false;
  }

 private:
  Follower follower_;
  bool active_ = false;
};

// The package file and who follows it; made when a route first writes, starts over when told.
class PackageStream {
 public:
  PackageStream(std::filesystem::path file, KeptFile* kept, std::int64_t keep, const Hooks& hooks)
      : hooks_(hooks), workFile_(std::move(file)), file_(workFile_), kept_(kept), keep_(keep) {}

  // Before route `number` writes: the file exists, and a file that starts from nothing has its
  // follower.
  PartialPackage& prepare(std::size_t number) {
    if (!partial_ && kept_ && kept_->descriptor.get() >= 0) {
      try {
        file_ = kept_->path;
        partial_.emplace(std::move(*kept_), keep_);
      } catch (const std::system_error&) {
        file_ = workFile_;
        // An unusable cache costs only the resume: the work folder takes the package.
      }
    }
    if (!partial_) {
      std::filesystem::create_directories(file_.parent_path());
      partial_.emplace(file_);
    }
    if (!follower_.active() && partial_->size() == 0 && hooks_.followRoute) {
      Follower follower = hooks_.followRoute(number, file_);
      partial_->follow(follower.bytes);
      follower_.start(std::move(follower));
    }
    return *partial_;
  }
  std::int64_t size() const { return partial_ ? partial_->size() : 0; }
  void startOver() {
    follower_.abandon();
    if (partial_) partial_->restart();
  }
  void finished(std::int64_t size) { follower_.finished(size); }
  void abandon() { follower_.abandon(); }

 private:
  const Hooks& hooks_;
  const std::filesystem::path workFile_;
  std::filesystem::path file_;
  KeptFile* kept_;
  std::int64_t keep_;
  FollowerCall follower_;  // abandoned before the file goes
  std::optional<PartialPackage> partial_;
};

}  // namespace

std::optional<DownloadedFile> download(const std::vector<Mirror>& offered, const ExpectedPackage& expected,
                                       const std::filesystem::path& dir, const Hooks& hooks,
                                       stop_token stop, KeptFile* kept) {
  if (offered.empty()) return std::nullopt;
  std::vector<Mirror> routes = offered;
  // A follower must only ever see this package's bytes: a file of the same name goes first.
  const std::filesystem::path file = dir / downloadFileName(routes.front().url);
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  // Never more than the package: a longer kept file is wrong past its size anyway.
  PackageStream stream(file, kept, expected.size.value_or(0), hooks);

  bool refetched = false;
  std::size_t index = 0;
  if (expected.size && hooks.parallelRoutes >= 2 &&
      ParallelPieces::worthIt(std::min(hooks.parallelRoutes, routes.size()), *expected.size)) {
    const std::vector<Mirror> sharing(
        routes.begin(), routes.begin() + static_cast<std::ptrdiff_t>(std::min(hooks.parallelRoutes, routes.size())));
    std::optional<DownloadedFile> delivered;
    try {
      const std::shared_ptr<Downloader> standIn = hooks.beginRoute(1, routes.front());
      std::filesystem::create_directories(dir);
      checkFreeSpace(*expected.size, dir);
      PartialPackage& partial = stream.prepare(1);
      if (ParallelPieces::fetch(sharing, *expected.size, partial, hooks.piecesProgress,
                                [&standIn] { return standIn->isCancelled(); }, stop)) {
        delivered = DownloadedFile{partial.file(), partial.digest(), partial.size()};
        if (const int error = partial.close(); error != 0) {
          throw std::system_error(error, std::generic_category(), "close " + partial.file().string());
        }
      }
    } catch (const Cancelled&) {
      throw;
    } catch (const std::system_error&) {
      // A file that cannot be written (a full disk, a quota) keeps what it holds, all of it in
      // order: the routes continue from there one at a time, and meet and report it again.
    } catch (...) {
      stream.startOver();
    }
    if (delivered) {
      try {
        verifyPackage(delivered->size, delivered->sha256, expected);
        stream.finished(*expected.size);
        return delivered;
      } catch (const DownloadError&) {
        // Pieces of several routes that do not add up: none is trusted; once more from the
        // start, one route at a time.
        refetched = true;
        stream.startOver();
        if (hooks.routeFailed) hooks.routeFailed(1, routes.front(), std::current_exception());
      }
    }
  }
  while (index < routes.size()) {
    const std::size_t number = index + 1;
    const bool last = number == routes.size();
    const Mirror& route = routes[index];
    if (stop.stop_requested()) throw Cancelled(kCancelledText);
    const std::shared_ptr<Downloader> downloader = hooks.beginRoute(number, route);
    std::exception_ptr failure;
    std::optional<std::size_t> refetchFrom;
    int retries = 0;
    int freshStarts = 0;
    for (;;) {
      // More than one answer in the file (a kept file counts as one): the final check has the
      // last word on all of them.
      bool assembled = false;
      bool requested = false;
      try {
        if (stop.stop_requested()) throw Cancelled(kCancelledText);
        if (expected.size && retries == 0 && freshStarts == 0) {
          std::filesystem::create_directories(dir);
          checkFreeSpace(*expected.size, dir);
        }
        PartialPackage& partial = stream.prepare(number);
        assembled = partial.size() > 0;
        if (expected.size && partial.size() == *expected.size) {
          // Kept whole by an earlier run: nothing to fetch, and the check still judges it.
          DownloadedFile kept{partial.file(), partial.digest(), partial.size()};
          partial.close();
          verifyPackage(kept.size, kept.sha256, expected);
          stream.finished(*expected.size);
          return kept;
        }
        // Runs on the downloader's thread while this one waits for the outcome.
        auto startOver = [&stream, number] {
          stream.startOver();
          stream.prepare(number);
        };
        requested = true;
        DownloadedFile delivered = downloader->download(route.url, expected.size, partial, stop, startOver);
        const bool judged = !last || (assembled && !refetched);
        if (judged) verifyPackage(delivered.size, delivered.sha256, expected);
        stream.finished(delivered.size);
        return delivered;
      } catch (const Cancelled&) {
        throw;
      } catch (const ResumeRefused&) {
        failure = std::current_exception();
        stream.startOver();
        if (freshStarts++ < kFreshStartsPerRoute && !stop.stop_requested()) continue;
      } catch (const DownloadError& error) {
        failure = std::current_exception();
        if (isMismatch(error)) {
          if (assembled && !refetched) {
            // Bytes of several answers that do not add up: none of them is trusted. The route
            // that answered last is trusted least; a kept file judged without asking anyone
            // blames no route.
            refetched = true;
            stream.startOver();
            refetchFrom = !requested || routes.size() == 1 ? index : (index == 0 ? 1 : 0);
            break;
          }
          // The wrong bytes (a portal's page, a stale file): the next route may have the right
          // ones. On the last route a mismatch the downloader found is the outcome, as it would
          // have been for the caller's own verification.
          stream.startOver();
          if (last && !stop.stop_requested()) throw;
          break;
        }
        const DownloadError::Http* status = error.as<DownloadError::Http>();
        const bool transient = (status && TransientFailure::isTransientStatus(status->code)) ||
                               downloader->lastTransferCut();
        if (transient && retries < TransientFailure::kRetriesPerRoute && !stop.stop_requested()) {
          ++retries;
          if (!pause(TransientFailure::delayBefore(retries, downloader->retryAfter()), stop)) {
            throw Cancelled(kCancelledText);
          }
          continue;
        }
      } catch (const std::system_error&) {
        // A failed write keeps the bytes written before it: the next route continues them.
        failure = std::current_exception();
      } catch (...) {
        failure = std::current_exception();
        stream.startOver();
      }
      break;
    }
    if (stop.stop_requested()) throw Cancelled(kCancelledText);
    if (refetchFrom) {
      if (hooks.routeFailed) hooks.routeFailed(number, route, failure);
      index = *refetchFrom;
      continue;
    }
    // Whatever a cancelled route ran into on its way down is not the route's fault.
    if (stop.stop_requested()) throw Cancelled(kCancelledText);
    if (hooks.routeFailed) hooks.routeFailed(number, route, failure);
    ++index;
    if (hooks.reorderUntried) hooks.reorderUntried(routes, index);
  }
  stream.abandon();
  return std::nullopt;
}

}  // namespace velmora::RouteLoop
