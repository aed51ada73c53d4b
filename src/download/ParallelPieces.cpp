/*
 * Downloads the missing part of a package over several routes at once while writing it strictly in
 * order. The constructor cuts the rest into pieces; run() starts a worker thread per route and
 * then waits, polling for cancellation. Each worker picks a piece, fetches it into its own string
 * without holding the lock, and stores the result under the lock. Whichever worker completes the
 * next piece in order also writes it, with the finished ones behind it, and reports progress. All
 * shared state hangs on one mutex and one condition variable.
 */
#include "download/ParallelPieces.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "download/ContentRange.h"
#include "platform/Cancelled.h"
#include "platform/ConnectionShare.h"
#include "platform/Http.h"
#include "platform/StopToken.h"

namespace velmora::ParallelPieces {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUserAgent = "User-Agent: VelmoraInstaller/1.0";
constexpr const char* kCancelledText = "已取消下载。";
constexpr int kFailuresPerRoute = 2;
constexpr std::chrono::milliseconds kReportInterval{250};

// Moves from waiting through fetching and fetched to handedOver; it falls back to waiting only
// when its last fetcher leaves without the bytes.
struct Piece {
  enum class State { waiting, fetching, fetched, handedOver };
  std::int64_t offset = 0;
  std::int64_t length = 0;
  State state = State::waiting;
  // At most 2, because pick() adds a second route only where exactly one is fetching.
  int fetchers = 0;
  std::int64_t arrived = 0;  // of the fetch that has brought the most so far
  std::string bytes;  // fetched and not handed over yet
};

// How one route's attempt at a piece ended.
enum class Verdict {
  fetched,
  superseded,  // another route brought it first, or the fetch as a whole ended
  failed,      // a broken connection or a bad status: the route may try again
  dropped,     // it ignores or misstates ranges, or stalls: it gets no more pieces
};

class Fetch {
 public:
  Fetch(const std::vector<Mirror>& routes, std::int64_t size, PartialPackage& into,
        const std::function<void(const DownloadProgress&)>& progress, const Settings& settings)
      : routes_(routes),
        size_(size),
        into_(into),
        progress_(progress),
        settings_(settings),
        active_(routes.size()),
        activePiece_(routes.size()),
        superseded_(routes.size(), false) {
    // Starts where the package ends, so only the last piece can be short: with 1 MiB kept of 6 MiB
    // and 2 MiB pieces, they begin at 1, 3 and 5 MiB and the last is 1 MiB long.
    for (std::int64_t at = into.size(); at < size; at += static_cast<std::int64_t>(settings.pieceSize)) {
      pieces_.push_back({at, std::min<std::int64_t>(static_cast<std::int64_t>(settings.pieceSize), size - at)});
    }
    lastReport_ = Clock::now();
    lastReported_ = into.size();
  }

  bool run(const std::function<bool()>& cancelled, stop_token stop) {
    if (pieces_.empty()) return true;
    workersLeft_ = routes_.size();
    {
      std::vector<jthread> workers;
      for (std::size_t route = 0; route < routes_.size(); ++route) {
        try {
          workers.emplace_back([this, route] { work(route); });
        } catch (const std::system_error&) {
          std::lock_guard guard(lock_);
          --workersLeft_;  // fewer routes at once: slower, never a failure
        }
      }
      std::unique_lock lock(lock_);
      while (!complete() && workersLeft_ > 0 && !writeError_) {
        if (stop.stop_requested() || (cancelled && cancelled())) {
          cancelled_ = true;
          break;
        }
        // Nothing signals changed_ when the caller cancels, so the wait is cut short every 50 ms
        // to look again.
        changed_.wait_for(lock, std::chrono::milliseconds(50));
      }
      // Set under the lock that fetchPiece() holds while registering its transfer: a worker either
      // sees this flag and never starts, or its transfer is in active_ and gets aborted below.
      ended_ = true;
      for (const auto& transfer : active_) {
        if (transfer) transfer->abort();
      }
      lock.unlock();
      changed_.notify_all();
    }  // joins every worker; their transfers, and connections, are gone with them
    // Read without the lock because every worker has been joined. A cancellation takes precedence
    // over a write error.
    if (cancelled_) throw Cancelled(kCancelledText);
    if (writeError_) throw std::system_error(writeError_, std::generic_category(), "write " + into_.file().string());
    return complete();
  }

 private:
  bool complete() const { return next_ == pieces_.size(); }

  void work(std::size_t route) {
    int failures = 0;
    // One connection per route, kept from piece to piece.
    const auto connections = std::make_shared<http::ConnectionShare>();
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(lock_);
        std::optional<std::size_t> picked;
        // The pick and its marking below happen under one hold of the lock, so two idle routes
        // cannot both take the same waiting piece.
        changed_.wait(lock, [&] { return ended_ || (picked = pick(route)).has_value(); });
        if (ended_) break;
        index = *picked;
        Piece& piece = pieces_[index];
        piece.state = Piece::State::fetching;
        ++piece.fetchers;
        activePiece_[route] = index;
        // A route may finish its copy just as another is declared the winner; the flag then stays
        // set and would spoil this next piece.
        superseded_[route] = false;
      }
      std::string bytes;
      const Verdict verdict = fetchPiece(route, index, bytes, connections);
      std::lock_guard guard(lock_);
      Piece& piece = pieces_[index];
      --piece.fetchers;
      activePiece_[route].reset();
      active_[route].reset();
      // The first complete copy wins. A later one finds the piece no longer fetching and is
      // discarded with its local string.
      if (verdict == Verdict::fetched && piece.state == Piece::State::fetching) {
        piece.bytes = std::move(bytes);
        piece.state = Piece::State::fetched;
        // Whoever else fetches it can stop.
        for (std::size_t other = 0; other < routes_.size(); ++other) {
          // The winner is not aborted here, since its own entries were cleared above.
          if (activePiece_[other] == index && active_[other]) {
            superseded_[other] = true;
            active_[other]->abort();
          }
        }
        handOver();
      } else if (piece.state == Piece::State::fetching && piece.fetchers == 0) {
        // Bytes of an unfinished attempt are not kept, so the next route starts the piece from its
        // beginning.
        piece.state = Piece::State::waiting;
        piece.arrived = 0;
      }
      changed_.notify_all();
      // Outrun on a piece by another route (the download waited for it): slower than the
      // others, so it gets no new pieces.
      const bool outrun = verdict == Verdict::superseded && !ended_;
      // Failures add up over all the route's pieces and are not reset by a success: the third one
      // ends the route.
      if (outrun || verdict == Verdict::dropped || (verdict == Verdict::failed && ++failures > kFailuresPerRoute)) {
        break;
      }
    }
    std::lock_guard guard(lock_);
    // When this reaches 0 with pieces left, run() stops waiting and returns false.
    --workersLeft_;
    changed_.notify_all();
  }

  // Under lock_: the next piece for an idle route. A waiting piece within the window first;
  // otherwise the first piece not handed over, when another route still fetches it alone and
  // has brought less than half of it (near its end it is done sooner than fetched again).
  std::optional<std::size_t> pick(std::size_t route) {
    const std::size_t end = std::min(pieces_.size(), next_ + settings_.window);
    for (std::size_t index = next_; index < end; ++index) {
      if (pieces_[index].state == Piece::State::waiting) return index;
    }
    if (next_ < pieces_.size()) {
      const Piece& first = pieces_[next_];
      const bool mine = activePiece_[route] == next_;
      // A 2 MiB piece qualifies for a second fetch only until 1 MiB of it has arrived.
      if (first.state == Piece::State::fetching && first.fetchers == 1 && !mine && 2 * first.arrived < first.length) {
        return next_;
      }
    }
    return std::nullopt;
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
      // Swapping with an empty string releases the buffer; clear() could keep its capacity and let
      // memory grow with the package.
      std::string().swap(piece.bytes);
      piece.state = Piece::State::handedOver;
      ++next_;
    }
    report();
  }

  void report() {
    const auto now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - lastReport_).count();
    // The final report goes out even inside the interval. A skipped one leaves the last time and
    // size alone, so its bytes count towards the next rate.
    if (!progress_ || (now - lastReport_ < kReportInterval && !complete())) return;
    if (seconds > 0) {
      const double rate = static_cast<double>(into_.size() - lastReported_) / seconds;
      // Smooths the speed, with 0 meaning no value yet: after 10 MB/s, a rate of 20 gives 0.3 * 20
      // + 0.7 * 10 = 13.
      speed_ = speed_ == 0 ? rate : 0.3 * rate + 0.7 * speed_;
    }
    lastReport_ = now;
    lastReported_ = into_.size();
    // Runs on a worker's thread with lock_ held, so a slow callback holds up the other routes.
    progress_({into_.size(), size_, speed_});
  }

  Verdict fetchPiece(std::size_t route, std::size_t index, std::string& bytes,
                     const std::shared_ptr<http::ConnectionShare>& connections) {
    const std::int64_t offset = pieces_[index].offset;  // fixed once made
    const std::int64_t length = pieces_[index].length;
    http::Options options;
    // The end of a range is inclusive: offset 2097152 and length 2097152 ask for 2097152-4194303.
    options.headers = {kUserAgent,
                       "Range: bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1)};
    options.answerTimeout = settings_.answerTimeout;
    options.idleTimeout = settings_.stallTimeout;
    options.caFile = settings_.caFile.string();
    options.connections = connections;
    auto transfer = std::make_shared<http::Transfer>(routes_[route].url.text, options);
    bool refused = false;
    transfer->onResponse = [&](const http::ResponseHead& head) {
      const std::optional<std::string> text = head.header("content-range");
      const std::optional<ContentRange> span = text ? ContentRange::parse(*text) : std::nullopt;
      // The total must match as well, since another total means the route has a different file. A
      // missing Content-Length is accepted.
      refused = head.status != 206 || !span || span->first != offset || span->last != offset + length - 1 ||
                span->total != size_ || (head.contentLength && *head.contentLength != length);
      if (!refused) bytes.reserve(static_cast<std::size_t>(length));
      return !refused;
    };
    transfer->onData = [&](const char* data, std::size_t count) {
      // Stops a body that runs past the piece, even if its headers looked right.
      if (static_cast<std::int64_t>(bytes.size() + count) > length) {
        refused = true;
        return false;
      }
      bytes.append(data, count);
      // Needed only for the shared piece; bytes belongs to this thread alone.
      std::lock_guard guard(lock_);
      Piece& piece = pieces_[index];
      piece.arrived = std::max(piece.arrived, static_cast<std::int64_t>(bytes.size()));
      return true;
    };
    {
      std::lock_guard guard(lock_);
      if (ended_) return Verdict::superseded;
      active_[route] = transfer;
    }
    // Called without lock_, because onData takes it for each chunk.
    const http::Outcome outcome = transfer->perform();
    std::lock_guard guard(lock_);
    // Checked first because an aborted transfer also looks like a failure, which would otherwise
    // be charged to the route.
    if (ended_ || superseded_[route]) return Verdict::superseded;
    if (refused) return Verdict::dropped;
    if (outcome.failure == http::Failure::timedOut) return Verdict::dropped;
    if (!outcome.ok() || static_cast<std::int64_t>(bytes.size()) != length) return Verdict::failed;
    return Verdict::fetched;
  }

  // These references point at the arguments of fetch(), which outlive this object because it lives
  // only within that call.
  const std::vector<Mirror>& routes_;
  const std::int64_t size_;
  PartialPackage& into_;
  const std::function<void(const DownloadProgress&)>& progress_;
  const Settings& settings_;

  // Guards the changing state below and the appends to into_; a piece's offset and length never
  // change and are read without it.
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Piece> pieces_;
  std::size_t next_ = 0;  // the first piece not handed over
  std::vector<std::shared_ptr<http::Transfer>> active_;
  std::vector<std::optional<std::size_t>> activePiece_;
  std::vector<bool> superseded_;
  std::size_t workersLeft_ = 0;
  bool ended_ = false;
  bool cancelled_ = false;
  int writeError_ = 0;
  Clock::time_point lastReport_;
  std::int64_t lastReported_ = 0;
  double speed_ = 0;
};

}  // namespace

bool worthIt(std::size_t routes, std::int64_t size, const Settings& settings) {
  // With the default 2 MiB pieces, the smallest size that qualifies is 4194304 bytes.
  return routes >= 2 && size >= 2 * static_cast<std::int64_t>(settings.pieceSize);
}

bool fetch(const std::vector<Mirror>& routes, std::int64_t size, PartialPackage& into,
           const std::function<void(const DownloadProgress&)>& progress, const std::function<bool()>& cancelled,
           stop_token stop, const Settings& settings) {
  if (stop.stop_requested()) throw Cancelled(kCancelledText);
  return Fetch(routes, size, into, progress, settings).run(cancelled, stop);
}

}  // namespace velmora::ParallelPieces
