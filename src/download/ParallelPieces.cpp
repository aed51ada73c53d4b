#include "download/ParallelPieces.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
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

double secondsOf(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

struct Piece {
  enum class State { waiting, fetching, fetched, handedOver };
  std::int64_t offset = 0;
  std::int64_t length = 0;
  State state = State::waiting;
  int fetchers = 0;
  std::int64_t arrived = 0;  // of the fetch that has brought the most so far
  std::string bytes;  // fetched and not handed over yet
};

// What one route is doing, under lock_.
struct RouteState {
  std::shared_ptr<http::Transfer> transfer;
  std::optional<std::size_t> piece;
  bool superseded = false;
  Clock::time_point since;              // when its current piece began
  std::optional<double> secondsPerByte;  // its pace on the last piece it brought
};

// How one route's attempt at a piece ended.
enum class Verdict {
  fetched,
  superseded,  // another route brought it first, or the fetch as a whole ended
  failed,      // a broken connection or a bad status: the route may try again
  dropped,     // it ignores or misstates ranges, stalls or crawls: it gets no more pieces
};

class Fetch {
 public:
  Fetch(const std::vector<Mirror>& routes, std::int64_t size, PartialPackage& into,
        const std::function<void(const DownloadProgress&)>& progress, const Settings& settings)
      : routes_(routes), size_(size), into_(into), progress_(progress), settings_(settings), state_(routes.size()) {
    for (std::int64_t at = into.size(); at < size; at += static_cast<std::int64_t>(settings.pieceSize)) {
      pieces_.push_back({at, std::min<std::int64_t>(static_cast<std::int64_t>(settings.pieceSize), size - at)});
    }
    lastReport_ = Clock::now();
    lastReported_ = into.size();
  }

  bool run(const std::function<bool()>& cancelled, stop_token stop) {
    if (pieces_.empty()) return true;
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
  bool complete() const { return next_ == pieces_.size(); }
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
    changed_.notify_all();
  }

  void serve(std::size_t route) {
    int failures = 0;
    // One connection per route, kept from piece to piece.
    const auto connections = std::make_shared<http::ConnectionShare>();
    for (;;) {
      const std::optional<std::size_t> index = take(route);
      if (!index) return;
      std::string bytes;
      const Verdict verdict = fetchPiece(route, *index, bytes, connections);
      const bool outrun = !settle(route, *index, verdict, std::move(bytes));
      if (outrun || verdict == Verdict::dropped || (verdict == Verdict::failed && ++failures > kFailuresPerRoute)) {
        return;
      }
    }
  }

  // The next piece for `route`, once there is one; nothing when the fetch has ended.
  std::optional<std::size_t> take(std::size_t route) {
    std::unique_lock lock(lock_);
    std::optional<std::size_t> picked;
    while (!ended_ && !(picked = pick(route))) changed_.wait_for(lock, kRecheckInterval);
    if (ended_) return std::nullopt;
    Piece& piece = pieces_[*picked];
    piece.state = Piece::State::fetching;
    ++piece.fetchers;
    RouteState& state = state_[route];
    state.piece = *picked;
    state.superseded = false;
    state.since = Clock::now();
    return picked;
  }

  // After a fetch: the piece goes to the package, or waits for another try. False when another
  // route outran this one on a piece the download waited for: slower than the others, it gets
  // no new pieces.
  bool settle(std::size_t route, std::size_t index, Verdict verdict, std::string bytes) {
    std::unique_lock lock(lock_);
    Piece& piece = pieces_[index];
    RouteState& state = state_[route];
    --piece.fetchers;
    state.piece.reset();
    state.transfer.reset();
    if (verdict == Verdict::fetched && piece.state == Piece::State::fetching) {
      state.secondsPerByte = secondsOf(Clock::now() - state.since) / static_cast<double>(piece.length);
      piece.bytes = std::move(bytes);
      piece.state = Piece::State::fetched;
      // Whoever else fetches it can stop.
      for (RouteState& other : state_) {
        if (other.piece == index && other.transfer) {
          other.superseded = true;
          other.transfer->abort();
        }
      }
      handOver();
    } else if (piece.state == Piece::State::fetching && piece.fetchers == 0) {
      piece.state = Piece::State::waiting;
      piece.arrived = 0;
    }
    changed_.notify_all();
    const bool outrun = verdict == Verdict::superseded && !ended_;
    deliverReports(lock);
    return !outrun;
  }

  // Under lock_: the next piece for an idle route. A waiting piece within the window first;
  // otherwise the first piece not handed over, when it has fallen behind (see fetch()).
  std::optional<std::size_t> pick(std::size_t route) const {
    const std::size_t end = std::min(pieces_.size(), next_ + settings_.window);
    for (std::size_t index = next_; index < end; ++index) {
      if (pieces_[index].state == Piece::State::waiting) return index;
    }
    if (next_ < pieces_.size() && fallenBehind(route)) return next_;
    return std::nullopt;
  }

  // Under lock_: whether the first piece not handed over, fetched by one other route, is better
  // fetched by `route` too. Its fetcher's rest, at the pace it has kept, against the whole piece
  // at `route`'s last pace; a fetch is judged only once it has had that long.
  bool fallenBehind(std::size_t route) const {
    const Piece& first = pieces_[next_];
    if (first.state != Piece::State::fetching || first.fetchers != 1 || state_[route].piece == next_) return false;
    const std::optional<double> pace = state_[route].secondsPerByte;
    // Near its end it is done sooner than fetched again.
    if (!pace) return 2 * first.arrived < first.length;
    const auto fetcher =
        std::find_if(state_.begin(), state_.end(), [&](const RouteState& other) { return other.piece == next_; });
    if (fetcher == state_.end()) return false;
    const double whole = *pace * static_cast<double>(first.length);
    const double elapsed = secondsOf(Clock::now() - fetcher->since);
    const double arrived = static_cast<double>(first.arrived);
    // elapsed * (length - arrived) / arrived: the rest at the pace kept so far.
    return elapsed >= whole && elapsed * (static_cast<double>(first.length) - arrived) > whole * arrived;
  }

  // Under lock_: every piece that is next in order goes to the package.
  void handOver() {
    while (next_ < pieces_.size() && pieces_[next_].state == Piece::State::fetched && !writeError_) {
      Piece& piece = pieces_[next_];
      if (const int error = into_.append(piece.bytes.data(), piece.bytes.size()); error != 0) {
        writeError_ = error;
        return;
      }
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
    for (std::size_t i = next_; i < pieces_.size(); ++i) arrived += pieces_[i].arrived;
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

  Verdict fetchPiece(std::size_t route, std::size_t index, std::string& bytes,
                     const std::shared_ptr<http::ConnectionShare>& connections) {
    const std::int64_t offset = pieces_[index].offset;  // fixed once made
    const std::int64_t length = pieces_[index].length;
    auto transfer =
        std::make_shared<http::Transfer>(routes_[route].url.text, pieceOptions(route, offset, length, connections));
    bool refused = false;
    transfer->onResponse = [&](const http::ResponseHead& head) {
      refused = !ContentRange::ofExactAnswer(head, offset, length, size_);
      if (!refused) bytes.reserve(static_cast<std::size_t>(length));
      return !refused;
    };
    transfer->onData = [&](const char* data, std::size_t count) {
      if (static_cast<std::int64_t>(bytes.size() + count) > length) {
        refused = true;
        return false;
      }
      bytes.append(data, count);
      std::unique_lock lock(lock_);
      Piece& piece = pieces_[index];
      piece.arrived = std::max(piece.arrived, static_cast<std::int64_t>(bytes.size()));
      report();
      deliverReports(lock);
      return true;
    };
    {
      std::lock_guard guard(lock_);
      if (ended_) return Verdict::superseded;
      state_[route].transfer = transfer;
    }
    const http::Outcome outcome = transfer->perform();
    std::lock_guard guard(lock_);
    if (ended_ || state_[route].superseded) return Verdict::superseded;
    if (refused) return Verdict::dropped;
    // A stall, no answer in time, or slower than the floor for its window.
    if (outcome.failure == http::Failure::timedOut) return Verdict::dropped;
    if (!outcome.ok() || static_cast<std::int64_t>(bytes.size()) != length) return Verdict::failed;
    return Verdict::fetched;
  }

  const std::vector<Mirror>& routes_;
  const std::int64_t size_;
  PartialPackage& into_;
  const std::function<void(const DownloadProgress&)>& progress_;
  const Settings& settings_;

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Piece> pieces_;
  std::size_t next_ = 0;  // the first piece not handed over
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
  return routes >= 2 && size >= 2 * static_cast<std::int64_t>(settings.pieceSize);
}

bool fetch(const std::vector<Mirror>& routes, std::int64_t size, PartialPackage& into,
           const std::function<void(const DownloadProgress&)>& progress, const std::function<bool()>& cancelled,
           stop_token stop, const Settings& settings) {
  if (stop.stop_requested()) throw Cancelled(kDownloadCancelledText);
  return Fetch(routes, size, into, progress, settings).run(cancelled, stop);
}

}  // namespace velmora::ParallelPieces
