#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "catalog/Mirror.h"
#include "download/DownloadProgress.h"
#include "download/PartialPackage.h"
#include "platform/StopToken.h"

// Fetching the rest of a package in ordered pieces from several routes at once, one connection
// per route. Pieces are handed to the package strictly in order through a bounded window of
// pieces held in memory, so memory stays flat whatever the package's size.
namespace velmora::ParallelPieces {

struct Settings {
  std::size_t pieceSize = 2 << 20;
  // Pieces past the first one not yet handed over that may be fetched or held meanwhile.
  std::size_t window = 8;
  // A piece that brings nothing for this long is taken from its route, which gets no more.
  std::chrono::milliseconds stallTimeout{5000};
  std::chrono::milliseconds answerTimeout{5000};
  std::filesystem::path caFile;
};

// Worth it only for a package of at least two pieces and two routes.
bool worthIt(std::size_t routes, std::int64_t size, const Settings& settings = {});

// Fetches bytes [into.size(), size) from `routes` at once and appends them to `into` in order.
// A route that fails or stalls leaves its piece to the others; one that answers a range with
// anything but the exact 206 (it ignores ranges, or lies about the span) gets no more pieces
// and its answer is not used; while the first piece not yet handed over waits on a route, an
// idle route fetches it too (unless that route has brought half of it already), and the first
// to finish wins (the slower one gets no more).
// Returns true when the package is complete, false when every route gave up (`into` then holds
// what arrived in order; the caller goes on one route at a time). `progress` gets the bytes
// handed over so far, four times a second at most. A stop request (or `cancelled` turning
// true) aborts every transfer and throws Cancelled; no thread or connection outlives the call.
// Throws std::system_error when the package cannot be written.
bool fetch(const std::vector<Mirror>& routes, std::int64_t size, PartialPackage& into,
           const std::function<void(const DownloadProgress&)>& progress, const std::function<bool()>& cancelled,
           stop_token stop, const Settings& settings = {});

}  // namespace velmora::ParallelPieces
