#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "catalog/Mirror.h"
#include "download/DownloadProgress.h"
#include "download/Downloader.h"
#include "download/PartialPackage.h"
#include "platform/StopToken.h"

// Fetching the rest of a package in ordered pieces from several routes at once, one connection
// per route. Pieces are handed to the package strictly in order through a bounded window of
// bytes held in memory, so memory stays flat whatever the package's size.
namespace velmora::ParallelPieces {

struct Settings {
  // The largest piece: what the fastest route claims at a time. A slower route claims less, by
  // its pace against the fastest one's, and near the end every route claims its share of
  // what is left.
  std::size_t pieceSize = 2 << 20;
  // How many largest pieces' worth past the first piece not yet handed over may be claimed or
  // held meanwhile.
  std::size_t window = 8;
  // A piece that brings nothing for this long is taken from its route, which gets no more.
  std::chrono::milliseconds stallTimeout{5000};
  std::chrono::milliseconds answerTimeout{5000};
  // One route's low-speed rule and total limit, as a single route has them: a route slower than
  // the floor for the whole window gets no more pieces; past the limit every route gives up, but
  // only where there is no such floor (see routeTimeLimit): routes that keep delivering go on.
  std::int64_t lowSpeedBytesPerSecond = DownloaderSettings{}.lowSpeedBytesPerSecond;
  std::chrono::seconds lowSpeedWindow = DownloaderSettings{}.lowSpeedWindow;
  std::chrono::milliseconds totalTimeout = DownloaderSettings{}.totalTimeout;  // 0 = none
  std::filesystem::path caFile;
};

// Worth it only for a package of at least two pieces and two routes.
bool worthIt(std::size_t routes, std::int64_t size, const Settings& settings = {});

// Fetches bytes [into.size(), size) from `routes` at once and appends them to `into` in order.
// A route that fails, stalls or stays below the low-speed floor leaves its piece to the others,
// with the bytes it brought; one that answers a range with anything but the exact 206 (it
// ignores ranges, or lies about the span) gets no more pieces and its answer is not used.
// An idle route (nothing left to claim, or the window full) takes over the rest of a piece
// whose routes have fallen behind: at their recent pace they would take more than one and a
// half times as long as the idle route, at its own last pace, takes for the rest. It asks only
// for the bytes after those already brought; the routes race for them, the first to finish
// makes the piece whole, and the others stop there and go on with other pieces. An idle route
// without a pace of its own yet helps only with the first piece not handed over, while less
// than half of it has arrived.
// Returns true when the package is complete, false when every route gave up or the total limit
// (where it holds) passed (`into` then holds what arrived in order; the caller goes on one
// route at a time).
// `progress` gets the bytes handed over so far, four times a second at most, one report at a
// time, on one of the routes' threads, with no lock of ours held: it may call back into
// anything. Whatever `progress` or `cancelled` throws ends the fetch and is thrown here, as is
// anything unexpected on a route's thread. A stop request (or `cancelled` turning true) aborts
// every transfer and throws Cancelled; no thread or connection outlives the call.
// Throws std::system_error when the package cannot be written.
bool fetch(const std::vector<Mirror>& routes, std::int64_t size, PartialPackage& into,
           const std::function<void(const DownloadProgress&)>& progress, const std::function<bool()>& cancelled,
           stop_token stop, const Settings& settings = {});

}  // namespace velmora::ParallelPieces
