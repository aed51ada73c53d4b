#include "download/RouteLoop.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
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
#include "platform/Http.h"
#include "platform/StopToken.h"
#include "platform/Trace.h"

namespace velmora::RouteLoop {
namespace {

// A route that will not continue the package is asked once more from the start.
constexpr int kFreshStartsPerRoute = 1;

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

  // Before route `number` writes: the file exists and has its follower.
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
    if (!follower_.active() && hooks_.followRoute) {
      Follower follower = hooks_.followRoute(number, file_);
      partial_->follow(follower.bytes);
      follower_.start(std::move(follower));
    }
    // What an earlier run kept is read once, for the digest and the follower together.
    partial_->takeInKeptBytes();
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

// Where a download stands; every change passes through RouteRun::moveTo.
enum class State {
  sharing,       // the routes that answered fetch the package together, in pieces
  routeStart,    // the next route is taken, if there is one
  attempting,    // one request on the current route
  retrying,      // a pause, then the same route again
  startingOver,  // the route would not continue the file: once more from its start
  refetching,    // what several answers put together failed the check: again, elsewhere
  routeFailed,   // the route is given up
  waiting,       // every route failed with a network error: a pause, then all of them again
  delivered,
  exhausted,     // every route gave up
};

const char* stateName(State state) {
  switch (state) {
    case State::sharing: return "sharing";
    case State::routeStart: return "starting";
    case State::attempting: return "attempting";
    case State::retrying: return "retrying";
    case State::startingOver: return "starting over";
    case State::refetching: return "fetching again";
    case State::routeFailed: return "given up";
    case State::waiting: return "waiting for the network";
    case State::delivered: return "delivered";
    case State::exhausted: return "exhausted";
  }
  return "?";
}

// One download over the routes, as a small state machine: route → attempt → outcome → next.
class RouteRun {
 public:
  RouteRun(const std::vector<Mirror>& routes, const ExpectedPackage& expected, const std::filesystem::path& dir,
           const Hooks& hooks, stop_token stop, KeptFile* kept)
      : routes_(routes),
        expected_(expected),
        dir_(dir),
        hooks_(hooks),
        stop_(std::move(stop)),
        // A follower must only ever see this package's bytes: a file of the same name goes first.
        stream_(freshFile(dir / downloadFileName(routes.front().url)), kept, expected.size.value_or(0), hooks) {}

  std::optional<DownloadedFile> run() {
    state_ = shareable() ? State::sharing : State::routeStart;
    while (state_ != State::delivered && state_ != State::exhausted) {
      const std::size_t route = number();  // the route whose state this step leaves
      moveTo(step(), route);
    }
    if (state_ == State::exhausted) stream_.abandon();
    return result_;
  }

 private:
  static std::filesystem::path freshFile(std::filesystem::path file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return file;
  }

  State step() {
    switch (state_) {
      case State::sharing: return share();
      case State::routeStart: return startRoute();
      case State::attempting: return attempt();
      case State::retrying: return retry();
      case State::startingOver: return startOver();
      case State::refetching: return refetch();
      case State::routeFailed: return giveUpRoute();
      case State::waiting: return waitForNetwork();
      case State::delivered:
      case State::exhausted: break;
    }
    return state_;
  }

  // The one place where the state changes, traced as "route 2: attempting → retrying".
  void moveTo(State next, std::size_t route) {
    if (next == state_) return;
    if (const auto trace = Trace::environmentPath("VELMORA_DL_TRACE")) {
      Trace::log("route " + std::to_string(route) + ": " + stateName(state_) + " \u2192 " + stateName(next), trace);
    }
    state_ = next;
  }

  std::size_t number() const { return index_ + 1; }
  const Mirror& route() const { return routes_[index_]; }
  bool last() const { return number() == routes_.size(); }
  void checkStop() const {
    if (stop_.stop_requested()) throw Cancelled(kDownloadCancelledText);
  }
  std::size_t sharedBy() const { return std::min(hooks_.parallelRoutes, routes_.size()); }
  bool shareable() const {
    return expected_.size && hooks_.parallelRoutes >= 2 &&
           ParallelPieces::worthIt(sharedBy(), *expected_.size, hooks_.pieces);
  }
  void makeRoom() const {
    std::filesystem::create_directories(dir_);
    checkFreeSpace(*expected_.size, dir_);
  }

  State share() {
    const std::vector<Mirror> sharing(routes_.begin(), routes_.begin() + static_cast<std::ptrdiff_t>(sharedBy()));
    std::optional<DownloadedFile> delivered;
    try {
      hooks_.beginRoute(1, routes_.front());
      makeRoom();
      PartialPackage& partial = stream_.prepare(1);
      if (ParallelPieces::fetch(sharing, *expected_.size, partial, hooks_.piecesProgress, {}, stop_, hooks_.pieces)) {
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
      stream_.startOver();
    }
    if (!delivered) return State::routeStart;
    try {
      verifyPackage(delivered->size, delivered->sha256, expected_);
    } catch (const DownloadError&) {
      // Pieces of several routes that do not add up: none is trusted; once more from the start,
      // one route at a time.
      refetched_ = true;
      networkOnly_ = false;
      stream_.startOver();
      if (hooks_.routeFailed) hooks_.routeFailed(1, routes_.front(), std::current_exception());
      return State::routeStart;
    }
    return deliver(*delivered);
  }

  State deliver(DownloadedFile file) {
    stream_.finished(file.size);
    result_ = std::move(file);
    return State::delivered;
  }

  State startRoute() {
    if (index_ >= routes_.size()) {
      // A network never seen working in this run has not gone away: there is nothing to wait for.
      const bool seen = networkSeen_ || stream_.size() > 0;
      const bool waitLeft = waits_ < hooks_.networkWaits.size();
      return networkOnly_ && seen && waitLeft && !stop_.stop_requested() ? State::waiting : State::exhausted;
    }
    checkStop();
    downloader_ = hooks_.beginRoute(number(), route());
    failure_ = nullptr;
    refetchFrom_.reset();
    retries_ = 0;
    freshStarts_ = 0;
    return State::attempting;
  }

  State attempt() {
    // More than one answer in the file (a kept file counts as one): the final check has the
    // last word on all of them.
    bool assembled = false;
    bool requested = false;
    try {
      checkStop();
      if (expected_.size && retries_ == 0 && freshStarts_ == 0) makeRoom();
      PartialPackage& partial = stream_.prepare(number());
      assembled = partial.size() > 0;
      if (expected_.size && partial.size() == *expected_.size) {
        // Kept whole by an earlier run: nothing to fetch, and the check still judges it.
        DownloadedFile kept{partial.file(), partial.digest(), partial.size()};
        partial.close();
        verifyPackage(kept.size, kept.sha256, expected_);
        return deliver(std::move(kept));
      }
      requested = true;
      DownloadedFile delivered = downloader_->download(route().url, expected_.size, partial, stop_, [this] {
        // On the downloader's thread, while this one waits for the outcome.
        stream_.startOver();
        stream_.prepare(number());
      });
      if (!last() || (assembled && !refetched_)) verifyPackage(delivered.size, delivered.sha256, expected_);
      return deliver(std::move(delivered));
    } catch (const Cancelled&) {
      throw;
    } catch (const ResumeRefused&) {
      failure_ = std::current_exception();
      return State::startingOver;
    } catch (const DownloadError& error) {
      failure_ = std::current_exception();
      return afterError(error, assembled, requested);
    } catch (const std::system_error&) {
      // A failed write keeps the bytes written before it: the next route continues them.
      failure_ = std::current_exception();
      return State::routeFailed;
    } catch (...) {
      failure_ = std::current_exception();
      stream_.startOver();
      return State::routeFailed;
    }
  }

  State afterError(const DownloadError& error, bool assembled, bool requested) {
    // An answer of any kind, even one that broke off, shows the network working.
    networkSeen_ = networkSeen_ || error.as<DownloadError::Http>() || downloader_->lastTransferCut();
    if (error.as<DownloadError::SizeMismatch>() || error.as<DownloadError::ChecksumMismatch>()) {
      stream_.startOver();
      if (assembled && !refetched_) {
        // Bytes of several answers that do not add up: none of them is trusted. The route that
        // answered last is trusted least; a kept file judged without asking anyone blames none.
        refetched_ = true;
        refetchFrom_ = !requested || routes_.size() == 1 ? index_ : (index_ == 0 ? 1 : 0);
        return State::refetching;
      }
      // The wrong bytes (a portal's page, a stale file): the next route may have the right ones.
      // On the last route a mismatch the downloader found is the outcome, as it would have been
      // for the caller's own verification.
      if (last() && !stop_.stop_requested()) std::rethrow_exception(failure_);
      return State::routeFailed;
    }
    const DownloadError::Http* status = error.as<DownloadError::Http>();
    const bool transient =
        (status && TransientFailure::isTransientStatus(status->code)) || downloader_->lastTransferCut();
    if (transient && retries_ < TransientFailure::kRetriesPerRoute && !stop_.stop_requested()) return State::retrying;
    return State::routeFailed;
  }

  State retry() {
    ++retries_;
    if (!pause(TransientFailure::delayBefore(retries_, downloader_->retryAfter()), stop_)) {
      throw Cancelled(kDownloadCancelledText);
    }
    return State::attempting;
  }

  State startOver() {
    stream_.startOver();
    if (freshStarts_++ < kFreshStartsPerRoute && !stop_.stop_requested()) return State::attempting;
    return State::routeFailed;
  }

  State refetch() {
    checkStop();
    networkOnly_ = false;
    if (hooks_.routeFailed) hooks_.routeFailed(number(), route(), failure_);
    index_ = *refetchFrom_;
    return State::routeStart;
  }

  // A route lost to the network says where the package stood and how often it was asked.
  void noteHowTheRouteWasLost() {
    try {
      if (failure_) std::rethrow_exception(failure_);
    } catch (const DownloadError& error) {
      if (const auto* network = error.as<DownloadError::Network>()) {
        DownloadError::Network noted = *network;
        noted.keptBytes = stream_.size();
        noted.attempts = retries_ + freshStarts_ + 1;
        if (noted.message.starts_with(http::kNoDataMessage)) {
          const long long millis = std::atoll(noted.message.c_str() + http::kNoDataMessage.size());
          noted.stalledSeconds = static_cast<int>(std::max(1LL, (millis + 500) / 1000));
        }
        failure_ = std::make_exception_ptr(DownloadError(noted));
      }
    } catch (...) {
    }
  }

  State giveUpRoute() {
    // Whatever a cancelled route ran into on its way down is not the route's fault.
    checkStop();
    networkOnly_ = networkOnly_ && isNetworkError(failure_) && downloader_ && downloader_->lastTransferUnreached();
    noteHowTheRouteWasLost();
    if (hooks_.routeFailed) hooks_.routeFailed(number(), route(), failure_);
    ++index_;
    if (hooks_.reorderUntried) hooks_.reorderUntried(routes_, index_);
    return State::routeStart;
  }

  // A sleeping computer or a network gone away fails every route with a network error the
  // network itself caused; a route that answered with a status, the wrong bytes, a refusal to
  // resume, a redirect refused or a certificate that does not hold is there to be asked.
  static bool isNetworkError(const std::exception_ptr& failure) {
    if (!failure) return false;
    try {
      std::rethrow_exception(failure);
    } catch (const DownloadError& error) {
      return error.as<DownloadError::Network>() != nullptr;
    } catch (...) {
      return false;
    }
  }

  // The routes are taken again from the first, continuing what they put together so far.
  State waitForNetwork() {
    const std::chrono::milliseconds wait = hooks_.networkWaits[waits_++];
    const int attempt = static_cast<int>(waits_) + 1;
    const int attempts = static_cast<int>(hooks_.networkWaits.size()) + 1;
    if (const auto trace = Trace::environmentPath("VELMORA_DL_TRACE")) {
      Trace::log("every route failed with a network error: try " + std::to_string(attempt) + " of " +
                     std::to_string(attempts) + " in " + std::to_string(wait.count()) + " ms, from byte " +
                     std::to_string(stream_.size()),
                 trace);
    }
    if (hooks_.waitingForNetwork) hooks_.waitingForNetwork(attempt, wait);
    if (!pause(wait, stop_)) throw Cancelled(kDownloadCancelledText);
    index_ = 0;
    networkOnly_ = true;
    return State::routeStart;
  }

  std::vector<Mirror> routes_;
  const ExpectedPackage& expected_;
  const std::filesystem::path& dir_;
  const Hooks& hooks_;
  stop_token stop_;
  PackageStream stream_;
  State state_ = State::routeStart;
  std::size_t index_ = 0;
  std::shared_ptr<Downloader> downloader_;
  std::exception_ptr failure_;
  std::optional<std::size_t> refetchFrom_;
  int retries_ = 0;
  int freshStarts_ = 0;
  bool refetched_ = false;
  bool networkOnly_ = true;  // every route given up in this try failed with a network error
  bool networkSeen_ = hooks_.networkSeen;
  std::size_t waits_ = 0;    // of Hooks::networkWaits, used up
  std::optional<DownloadedFile> result_;
};

}  // namespace

std::optional<DownloadedFile> download(const std::vector<Mirror>& routes, const ExpectedPackage& expected,
                                       const std::filesystem::path& dir, const Hooks& hooks, stop_token stop,
                                       KeptFile* kept) {
  if (routes.empty()) return std::nullopt;
  return RouteRun(routes, expected, dir, hooks, std::move(stop), kept).run();
}

}  // namespace velmora::RouteLoop
