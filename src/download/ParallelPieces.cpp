#include "download/ParallelPieces.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "download/ContentRange.h"
#include "download/SpeedEstimate.h"
#include "download/UserAgent.h"
#include "platform/Cancelled.h"
#include "platform/ConnectionShare.h"
#include "platform/Http.h"
#include "platform/StopToken.h"

namespace velmora::ParallelPieces {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFailuresPerRoute = 2;
constexpr std::chrono::milliseconds kReportInterval{250};
constexpr std::chrono::milliseconds kWatchInterval{50};
// A piece falls behind as time passes, without any event: an idle route looks again this often.
constexpr std::chrono::milliseconds kRecheckInterval{100};
// A route's recent pace is taken over at least this long, so that one late packet is no verdict.
constexpr std::chrono::milliseconds kPaceSpan{250};
// An idle route takes over the rest of a piece only when it would bring it this many times
// sooner than the routes at it: between routes of about the same speed, a second fetch of the
// same bytes gains nothing.
constexpr double kTakeOverGain = 1.5;
// The smallest piece, as a share of the standard one: below it, the requests cost more than a
// slow route brings.
constexpr std::int64_t kSmallestPieceShare = 32;
constexpr std::int64_t kSmallestPiece = 16 * 1024;
constexpr double kUnknown = std::numeric_limits<double>::infinity();

double secondsOf(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// One route's fetch of a piece from `start` (within the piece) to the piece's end.
struct Attempt {
  std::size_t route = 0;
  std::int64_t start = 0;
  std::string bytes;  // brought so far, from `start`; let go once the piece is whole
  bool live = true;
};

struct Piece {
  enum class State { waiting, fetching, fetched, handedOver };
  std::int64_t offset = 0;
  std::int64_t length = 0;
  State state = State::waiting;
  // In the order they began: each began where the bytes brought before it ended, so together
  // they hold the piece's start without a gap.
  std::vector<Attempt> attempts;
  std::optional<std::size_t> completedBy;  // the route whose attempt made it whole
  std::string bytes;                       // fetched and not handed over yet

  // The bytes from the piece's start that some attempt has brought.
  std::int64_t covered() const {
    if (state == State::fetched || state == State::handedOver) return length;
    std::int64_t reach = 0;
    for (const Attempt& attempt : attempts) {
      if (attempt.start <= reach) reach = std::max(reach, attempt.start + static_cast<std::int64_t>(attempt.bytes.size()));
    }
    return reach;
  }

  // The piece from the bytes of its attempts (which then go).
  std::string joined() {
    std::string whole;
    whole.reserve(static_cast<std::size_t>(length));
    for (Attempt& attempt : attempts) {
      const auto reach = static_cast<std::int64_t>(whole.size());
      const std::int64_t end = attempt.start + static_cast<std::int64_t>(attempt.bytes.size());
      if (attempt.start <= reach && end > reach) whole.append(attempt.bytes, static_cast<std::size_t>(reach - attempt.start));
      std::string().swap(attempt.bytes);
    }
    return whole;
  }

  // Once no attempt is under way: what they brought, kept as one, for whoever goes on.
  void keepWhatArrived() {
    const std::int64_t reach = covered();
    std::string kept = joined();
    kept.resize(static_cast<std::size_t>(reach));
    attempts.clear();
    if (!kept.empty()) attempts.push_back({0, 0, std::move(kept), false});
  }

  bool anyLive() const {
    return std::any_of(attempts.begin(), attempts.end(), [](const Attempt& attempt) { return attempt.live; });
  }
};

// What one route is doing, under lock_.
struct RouteState {
  std::shared_ptr<http::Transfer> transfer;
  std::optional<std::size_t> piece;
  std::size_t attempt = 0;
  bool superseded = false;
  bool working = true;                   // false once it gets no more pieces
  Clock::time_point since;               // when its current attempt began
  std::int64_t brought = 0;              // by its current attempt
  std::optional<double> answerSeconds;   // from the request to the first byte, last time
  // Two marks of its current attempt, at least kPaceSpan apart once it has run that long.
  Clock::time_point olderMark, newerMark;
  std::int64_t olderBytes = 0, newerBytes = 0;
  std::optional<double> secondsPerByte;  // its pace, from its last attempt long enough to tell

  // Its pace lately: over the last kPaceSpan or more of its current attempt; nothing before it
  // has had that long.
  std::optional<double> recentSecondsPerByte(Clock::time_point now) const {
    if (now - olderMark < kPaceSpan) return std::nullopt;
    return secondsOf(now - olderMark) / static_cast<double>(std::max<std::int64_t>(brought - olderBytes, 1));
  }
};

// How one route's attempt at a piece ended.
enum class Verdict {
  fetched,
  superseded,  // another route brought it first, or the fetch as a whole ended
  failed,      // a broken connection or a bad status: the route may try again
  dropped,     // it ignores or misstates ranges, stalls or crawls: it gets no more pieces
};

// A route's next request: bytes [offset, offset + length) of the package, for an attempt.
struct Job {
  std::size_t piece = 0;
  std::size_t attempt = 0;
  std::int64_t offset = 0;
  std::int64_t length = 0;
};

class Fetch {
 public:
  Fetch(const std::vector<Mirror>& routes, std::int64_t size, PartialPackage& into,
        const std::function<void(const DownloadProgress&)>& progress, const Settings& settings)
      : routes_(routes), size_(size), into_(into), progress_(progress), settings_(settings), state_(routes.size()) {
    frontier_ = into.size();
    lastReport_ = Clock::now();
    lastReported_ = into.size();
  }

  bool run(const std::function<bool()>& cancelled, stop_token stop) {
    if (complete()) return true;
    const std::chrono::milliseconds limit = routeTimeLimit(settings_.totalTimeout, settings_.stallTimeout,
                                                           settings_.lowSpeedBytesPerSecond, settings_.lowSpeedWindow);
    const Clock::time_point deadline = limit.count() > 0 ? Clock::now() + limit : Clock::time_point::max();
    {
      std::vector<jthread> workers = startWorkers();
      watch(cancelled, stop, deadline);
      endTransfers();
    }  // joins every worker; their transfers, and connections, are gone with them
    if (cancelled_) throw Cancelled(kDownloadCancelledText);
    if (failure_) std::rethrow_exception(failure_);
    if (writeError_) throw std::system_error(writeError_, std::generic_category(), "write " + into_.file().string());
    return complete();
  }

 private:
  bool complete() const { return into_.size() == size_; }
  bool over() const { return complete() || workersLeft_ == 0 || writeError_ || failure_; }

  std::vector<jthread> startWorkers() {
    std::vector<jthread> workers;
    workers.reserve(routes_.size());  // no thread is started before this may fail
    workersLeft_ = routes_.size();
    for (std::size_t route = 0; route < routes_.size(); ++route) {
      try {
        workers.emplace_back([this, route] { work(route); });
      } catch (const std::system_error&) {
        std::lock_guard guard(lock_);
        --workersLeft_;  // fewer routes at once: slower, never a failure
        state_[route].working = false;
      }
    }
    return workers;
  }

  // On the caller's thread, until the end, a cancel, a failure or the total limit. The caller's
  // `cancelled` is asked with no lock held.
  void watch(const std::function<bool()>& cancelled, stop_token stop, Clock::time_point deadline) {
    for (;;) {
      {
        std::lock_guard guard(lock_);
        if (over() || Clock::now() >= deadline) return;
      }
      try {
        if (stop.stop_requested() || (cancelled && cancelled())) {
          std::lock_guard guard(lock_);
          cancelled_ = true;
          return;
        }
      } catch (...) {
        fail(std::current_exception());
        return;
      }
      std::unique_lock lock(lock_);
      changed_.wait_for(lock, kWatchInterval, [this] { return over(); });
    }
  }

  void endTransfers() {
    {
      std::lock_guard guard(lock_);
      ended_ = true;
      for (const RouteState& route : state_) {
        if (route.transfer) route.transfer->abort();
      }
    }
    changed_.notify_all();
  }

  // Under lock_: the first failure is the one thrown to the caller.
  void failLocked(std::exception_ptr error) {
    if (!failure_) failure_ = std::move(error);
    changed_.notify_all();
  }

  void fail(std::exception_ptr error) {
    std::lock_guard guard(lock_);
    failLocked(std::move(error));
  }

  // A route's thread. Nothing may leave it: whatever goes wrong is handed to the caller.
  void work(std::size_t route) {
    try {
      serve(route);
    } catch (...) {
      fail(std::current_exception());
    }
    std::lock_guard guard(lock_);
    --workersLeft_;
    state_[route].working = false;
    changed_.notify_all();
  }

  void serve(std::size_t route) {
    int failures = 0;
    // One connection per route, kept from piece to piece.
    const auto connections = std::make_shared<http::ConnectionShare>();
    for (;;) {
      const std::optional<Job> job = take(route);
      if (!job) return;
      const Verdict verdict = fetchPiece(route, *job, connections);
      settle(route, *job);
      if (verdict == Verdict::dropped || (verdict == Verdict::failed && ++failures > kFailuresPerRoute)) return;
    }
  }

  // The next request for `route`, once there is one; nothing when the fetch has ended.
  std::optional<Job> take(std::size_t route) {
    std::unique_lock lock(lock_);
    std::optional<std::size_t> picked;
    while (!ended_ && !(picked = pick(route))) changed_.wait_for(lock, kRecheckInterval);
    if (ended_) return std::nullopt;
    Piece& piece = pieces_[*picked];
    const std::int64_t start = piece.covered();
    piece.state = Piece::State::fetching;
    piece.attempts.push_back({route, start, {}, true});
    const auto now = Clock::now();
    RouteState& state = state_[route];
    state.piece = *picked;
    state.attempt = piece.attempts.size() - 1;
    state.superseded = false;
    state.since = now;
    state.brought = 0;
    state.olderMark = state.newerMark = now;
    state.olderBytes = state.newerBytes = 0;
    return Job{*picked, state.attempt, piece.offset + start, piece.length - start};
  }

  // After an attempt: its route's pace, and the piece waits for another try when nobody else
  // is at it (keeping what arrived).
  void settle(std::size_t route, const Job& job) {
    std::unique_lock lock(lock_);
    Piece& piece = pieces_[job.piece];
    RouteState& state = state_[route];
    piece.attempts[job.attempt].live = false;
    const auto now = Clock::now();
    const double elapsed = secondsOf(now - state.since);
    // A short attempt says little of a route's pace, unless it brought next to nothing; a long
    // one, what it does lately (a route may slow down).
    if (const std::optional<double> recent = state.recentSecondsPerByte(now); recent && state.brought > 0) {
      state.secondsPerByte = recent;
    } else if (state.brought >= kSmallestPiece || elapsed >= secondsOf(kPaceSpan)) {
      state.secondsPerByte = elapsed / static_cast<double>(std::max<std::int64_t>(state.brought, 1024));
    }
    state.piece.reset();
    state.transfer.reset();
    if (piece.state == Piece::State::fetching && !piece.anyLive()) {
      piece.state = Piece::State::waiting;
      piece.keepWhatArrived();
    }
    changed_.notify_all();
    deliverReports(lock);
  }

  std::int64_t smallestPiece() const {
    return std::max(kSmallestPiece, static_cast<std::int64_t>(settings_.pieceSize) / kSmallestPieceShare);
  }

  // Under lock_: how much of the package `route` should claim next. As long as the route with
  // the fastest pace takes for a standard piece, and near the end its share of what is left by
  // its pace against the others', so that every route finishes at about the same time.
  std::int64_t claimFor(std::size_t route) const {
    const std::int64_t left = size_ - frontier_;
    const auto standard = static_cast<std::int64_t>(settings_.pieceSize);
    const std::optional<double> own = state_[route].secondsPerByte;
    double fastest = kUnknown;
    double ratesTogether = 0;
    for (const RouteState& other : state_) {
      if (!other.working) continue;
      const std::optional<double> pace = other.secondsPerByte ? other.secondsPerByte : own;
      if (!pace) continue;
      fastest = std::min(fastest, *pace);
      ratesTogether += 1 / *pace;
    }
    std::int64_t claim = standard;
    if (own && fastest < kUnknown) {
      claim = static_cast<std::int64_t>(static_cast<double>(standard) * fastest / *own);
      claim = std::min<std::int64_t>(claim, static_cast<std::int64_t>(static_cast<double>(left) / *own / ratesTogether));
    } else {
      const auto working = std::count_if(state_.begin(), state_.end(), [](const RouteState& other) { return other.working; });
      claim = std::min<std::int64_t>(claim, left / std::max<std::int64_t>(working, 1));
    }
    claim = std::clamp(claim, std::min(smallestPiece(), standard), standard);
    // No crumb left behind for a request of its own.
    if (left - claim < smallestPiece()) claim = left;
    return std::min(claim, left);
  }

  // Under lock_: the next piece for an idle route. A piece that waits for another try first,
  // then a new one while the window has room, then the rest of a piece the route would bring
  // sooner than the routes at it.
  std::optional<std::size_t> pick(std::size_t route) {
    for (std::size_t index = next_; index < pieces_.size(); ++index) {
      if (pieces_[index].state == Piece::State::waiting) return index;
    }
    const auto window = static_cast<std::int64_t>((settings_.window + 1) * settings_.pieceSize);
    if (frontier_ < size_ && frontier_ - into_.size() < window) {
      const std::int64_t length = claimFor(route);
      pieces_.push_back({frontier_, length});
      frontier_ += length;
      return pieces_.size() - 1;
    }
    for (std::size_t index = next_; index < pieces_.size(); ++index) {
      if (fallenBehind(route, index)) return index;
    }
    return std::nullopt;
  }

  // Under lock_: the time the attempt still needs to reach its piece's end, at its route's
  // recent pace (or its pace so far); nothing when that cannot be told yet.
  std::optional<double> secondsLeft(const Piece& piece, const Attempt& attempt, Clock::time_point now) const {
    const RouteState& state = state_[attempt.route];
    const double left = static_cast<double>(piece.length - attempt.start - state.brought);
    if (const std::optional<double> recent = state.recentSecondsPerByte(now)) return left * *recent;
    if (state.secondsPerByte) return left * *state.secondsPerByte;
    return std::nullopt;
  }

  // Under lock_: whether the rest of piece `index` is better fetched by `route` too, from where
  // the bytes brought end: every route at it would take kTakeOverGain times longer than `route`,
  // at its own last pace, answer included.
  bool fallenBehind(std::size_t route, std::size_t index) const {
    const Piece& piece = pieces_[index];
    if (piece.state != Piece::State::fetching) return false;
    const bool already = std::any_of(piece.attempts.begin(), piece.attempts.end(),
                                     [&](const Attempt& attempt) { return attempt.live && attempt.route == route; });
    if (already) return false;
    const std::int64_t covered = piece.covered();
    const std::optional<double> pace = state_[route].secondsPerByte;
    // Without a pace of its own it helps only with the piece the download waits for, while less
    // than half of it has arrived: near its end it is done sooner than fetched again.
    if (!pace) return index == next_ && 2 * covered < piece.length;
    const double mine = *pace * static_cast<double>(piece.length - covered) + state_[route].answerSeconds.value_or(0);
    const auto now = Clock::now();
    for (const Attempt& attempt : piece.attempts) {
      if (!attempt.live) continue;
      const std::optional<double> theirs = secondsLeft(piece, attempt, now);
      // Judged only once it has run as long as this route would take.
      if (!theirs || secondsOf(now - state_[attempt.route].since) < mine) return false;
      if (*theirs <= kTakeOverGain * mine) return false;
    }
    return true;
  }

  // Under lock_: the piece is whole, by `route`'s attempt; whoever else fetches it can stop.
  void completeLocked(std::size_t route, std::size_t index) {
    Piece& piece = pieces_[index];
    piece.bytes = piece.joined();
    piece.state = Piece::State::fetched;
    piece.completedBy = route;
    for (std::size_t other = 0; other < state_.size(); ++other) {
      RouteState& state = state_[other];
      if (other != route && state.piece == index && state.transfer) {
        state.superseded = true;
        state.transfer->abort();
      }
    }
    handOver();
  }

  // Under lock_: every piece that is next in order goes to the package.
  void handOver() {
    while (next_ < pieces_.size() && pieces_[next_].state == Piece::State::fetched && !writeError_) {
      Piece& piece = pieces_[next_];
      // Holding the lock here keeps appends from different workers in order. On an error next_
      // stays put, and run() ends the fetch and throws.
      if (const int error = into_.append(piece.bytes.data(), piece.bytes.size()); error != 0) {
        writeError_ = error;
        return;
      }
      // Its attempts stay (their bytes are gone): a route that was outrun may settle later.
      std::string().swap(piece.bytes);
      piece.state = Piece::State::handedOver;
      ++next_;
    }
    report();
  }

  // Under lock_: the bytes that have arrived on any route, whether or not their turn to go into
  // the package has come; never less than reported before (a piece fetched again counts once).
  std::int64_t arrivedLocked() {
    std::int64_t arrived = into_.size();
    for (std::size_t i = next_; i < pieces_.size(); ++i) arrived += pieces_[i].covered();
    arrivedSoFar_ = std::min(size_, std::max(arrivedSoFar_, arrived));
    return arrivedSoFar_;
  }

  // Under lock_: a report falls due; deliverReports() sends it. Speed and size follow the bytes
  // as they arrive, so that two routes sharing a slow link never look stalled between pieces.
  void report() {
    const auto now = Clock::now();
    const double seconds = secondsOf(now - lastReport_);
    if (!progress_ || (now - lastReport_ < kReportInterval && !complete())) return;
    const std::int64_t arrived = complete() ? into_.size() : arrivedLocked();
    if (seconds > 0) {
      const double rate = static_cast<double>(arrived - lastReported_) / seconds;
      speed_ = smoothedSpeed(speed_, rate);
    }
    lastReport_ = now;
    lastReported_ = arrived;
    due_ = DownloadProgress{arrived, size_, speed_};
  }

  // With lock_ held by `lock`: the reports due go out in order, one at a time, by whichever
  // route finds them first, and with lock_ released: the handler may call back into anything.
  void deliverReports(std::unique_lock<std::mutex>& lock) {
    if (reporting_) return;  // the route that reports takes this one too
    reporting_ = true;
    while (due_ && !failure_) {
      const DownloadProgress due = *std::exchange(due_, std::nullopt);
      lock.unlock();
      std::exception_ptr thrown;
      try {
        progress_(due);
      } catch (...) {
        thrown = std::current_exception();
      }
      lock.lock();
      if (thrown) failLocked(std::move(thrown));
    }
    reporting_ = false;
  }

  http::Options pieceOptions(std::size_t route, std::int64_t offset, std::int64_t length,
                             const std::shared_ptr<http::ConnectionShare>& connections) const {
    http::Options options;
    options.headers = {kUserAgentHeader,
                       "Range: bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1)};
    options.answerTimeout = settings_.answerTimeout;
    options.idleTimeout = settings_.stallTimeout;
    options.lowSpeedBytesPerSecond = settings_.lowSpeedBytesPerSecond;
    options.lowSpeedWindow = settings_.lowSpeedWindow;
    options.caFile = settings_.caFile.string();
    options.connections = connections;
    options.traceLabel = "route " + std::to_string(route + 1) + " piece";
    return options;
  }

  // Under lock_: `count` more bytes of `route`'s attempt; false when they are past what it asked.
  bool takeInLocked(std::size_t route, const Job& job, const char* data, std::size_t count) {
    Attempt& attempt = pieces_[job.piece].attempts[job.attempt];
    if (static_cast<std::int64_t>(attempt.bytes.size() + count) > job.length) return false;
    attempt.bytes.append(data, count);
    RouteState& state = state_[route];
    const auto now = Clock::now();
    if (state.brought == 0) state.answerSeconds = secondsOf(now - state.since);
    state.brought = static_cast<std::int64_t>(attempt.bytes.size());
    if (now - state.newerMark >= kPaceSpan) {
      state.olderMark = std::exchange(state.newerMark, now);
      state.olderBytes = std::exchange(state.newerBytes, state.brought);
    }
    if (state.brought == job.length) completeLocked(route, job.piece);
    return true;
  }

  Verdict fetchPiece(std::size_t route, const Job& job, const std::shared_ptr<http::ConnectionShare>& connections) {
    auto transfer = std::make_shared<http::Transfer>(routes_[route].url.text,
                                                     pieceOptions(route, job.offset, job.length, connections));
    bool refused = false;
    transfer->onResponse = [&](const http::ResponseHead& head) {
      refused = !ContentRange::ofExactAnswer(head, job.offset, job.length, size_);
      if (refused) return false;
      std::lock_guard guard(lock_);
      Piece& piece = pieces_[job.piece];
      if (piece.state != Piece::State::fetching) return false;  // made whole meanwhile
      piece.attempts[job.attempt].bytes.reserve(static_cast<std::size_t>(job.length));
      return true;
    };
    transfer->onData = [&](const char* data, std::size_t count) {
      std::unique_lock lock(lock_);
      // Another route made the piece whole: the rest of this answer is of no use.
      if (state_[route].superseded || pieces_[job.piece].state != Piece::State::fetching) return false;
      if (!takeInLocked(route, job, data, count)) {
        refused = true;
        return false;
      }
      report();
      deliverReports(lock);
      return true;
    };
    {
      std::lock_guard guard(lock_);
      if (ended_ || pieces_[job.piece].state != Piece::State::fetching) return Verdict::superseded;
      state_[route].transfer = transfer;
    }
    const http::Outcome outcome = transfer->perform();
    std::lock_guard guard(lock_);
    const Piece& piece = pieces_[job.piece];
    if (piece.completedBy == route && piece.state != Piece::State::waiting) return Verdict::fetched;
    if (ended_ || state_[route].superseded || piece.state != Piece::State::fetching) return Verdict::superseded;
    if (refused) return Verdict::dropped;
    // A stall, no answer in time, or slower than the floor for its window.
    if (outcome.failure == http::Failure::timedOut) return Verdict::dropped;
    return Verdict::failed;
  }

  // These references point at the arguments of fetch(), which outlive this object because it lives
  // only within that call.
  const std::vector<Mirror>& routes_;
  const std::int64_t size_;
  PartialPackage& into_;
  const std::function<void(const DownloadProgress&)>& progress_;
  const Settings& settings_;

  std::mutex lock_;
  std::condition_variable changed_;
  // In the package's order; made as routes claim them, from the frontier on.
  std::vector<Piece> pieces_;
  std::int64_t frontier_ = 0;  // the first byte no piece holds yet
  std::size_t next_ = 0;       // the first piece not handed over
  std::vector<RouteState> state_;
  std::size_t workersLeft_ = 0;
  bool ended_ = false;
  bool cancelled_ = false;
  int writeError_ = 0;
  std::exception_ptr failure_;  // what a route's thread or the caller's code threw
  Clock::time_point lastReport_;
  std::int64_t lastReported_ = 0;
  std::int64_t arrivedSoFar_ = 0;
  double speed_ = 0;
  std::optional<DownloadProgress> due_;  // the report not delivered yet
  bool reporting_ = false;               // a route is delivering reports
};

}  // namespace

bool worthIt(std::size_t routes, std::int64_t size, const Settings& settings) {
  // With the default 2 MiB pieces, the smallest size that qualifies is 4194304 bytes.
  return routes >= 2 && size >= 2 * static_cast<std::int64_t>(settings.pieceSize);
}

bool fetch(const std::vector<Mirror>& routes, std::int64_t size, PartialPackage& into,
           const std::function<void(const DownloadProgress&)>& progress, const std::function<bool()>& cancelled,
           stop_token stop, const Settings& settings) {
  if (stop.stop_requested()) throw Cancelled(kDownloadCancelledText);
  return Fetch(routes, size, into, progress, settings).run(cancelled, stop);
}

}  // namespace velmora::ParallelPieces
