#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "catalog/Mirror.h"
#include "download/Downloader.h"
#include "download/PackageCheck.h"
#include "download/ParallelPieces.h"
#include "download/PartialPackage.h"
#include "platform/BlockChannel.h"
#include "platform/StopToken.h"

// Trying the download routes in order: the one loop behind the installer's download step and
// the self-test's. Each caller keeps its own reporting through the hooks.
namespace velmora::RouteLoop {

// Follows the package file while it is written (for example, unpacks it as it streams), and
// is told how it ended: `finished` with the file's size when it was delivered (and, while other
// routes remain, it matched what was expected), `abandoned` when it was thrown away or the
// routes ran out.
struct Follower {
  std::function<void(std::int64_t size)> finished;
  std::function<void()> abandoned;
  // Optional: where the package's bytes go, in order from the first, as they arrive.
  std::shared_ptr<BlockChannel> bytes;
};

// The pauses before the routes are taken again after every one failed with a network error:
// four more tries over a minute and a quarter.
inline constexpr std::array<std::chrono::milliseconds, 4> kNetworkWaits = {
    std::chrono::seconds(5), std::chrono::seconds(10), std::chrono::seconds(20), std::chrono::seconds(40)};

struct Hooks {
  // Route `number` (counting from 1) is about to start: the downloader to use for it.
  std::function<std::shared_ptr<Downloader>(std::size_t number, const Mirror& route)> beginRoute;
  // Route `number` failed with `error`; the next route, if any, is tried.
  std::function<void(std::size_t number, const Mirror& route, std::exception_ptr error)> routeFailed;
  // The first this many routes answered the probe and may share the download in pieces (see
  // ParallelPieces), when the size is known and the package large enough; 0 or 1: one route at
  // a time. Route 1's downloader (from beginRoute) stands for all of them: cancelling it cancels
  // the pieces.
  std::size_t parallelRoutes = 0;
  // How the routes share it (the standard settings unless a caller has reasons of its own).
  ParallelPieces::Settings pieces;
  // Progress while the routes share the download (each downloader reports its own otherwise).
  std::function<void(const DownloadProgress&)> piecesProgress;
  // When every route failed with a network error (the network went away, the computer slept),
  // the routes are taken again from the first, continuing the package, after each of these
  // pauses in turn; then the routes are exhausted. Only once the network was seen working:
  // `networkSeen` (the probe had an answer), an answer to the download (even one that broke
  // off), or bytes of the package kept.
  bool networkSeen = false;
  std::vector<std::chrono::milliseconds> networkWaits = {kNetworkWaits.begin(), kNetworkWaits.end()};
  // Optional: such a pause begins, before try `attempt` (2, 3, …) over the routes.
  std::function<void(int attempt, std::chrono::milliseconds pause)> waitingForNetwork;
  // Optional: before the next route is taken, may reorder the routes from `from` on (those not
  // tried yet), for example after late probe answers.
  std::function<void(std::vector<Mirror>& routes, std::size_t from)> reorderUntried;
  // Optional: route `number` is about to write the package file at `file` (empty, or holding
  // an earlier run's kept bytes); the follower gets every byte from the first through
  // Follower::bytes, the kept ones included.
  std::function<Follower(std::size_t number, const std::filesystem::path& file)> followRoute;
};

// Blocks until a route has delivered the file, then returns it; nothing when every route
// failed (or there was none). All routes put together one package file, named after the first
// route's URL: a route that breaks off leaves its bytes to the next request, which asks for the
// rest with Range (see Downloader). A cut connection or a status of 408, 429 or 5xx is asked
// again on the same route, at most TransientFailure::kRetriesPerRoute times, after a backoff or
// the server's Retry-After (capped); a route that will not continue the package the way it was
// asked gets one more try from the start; anything else moves on to the next route, keeping
// the bytes. When every route failed with a network error, all of them are taken again after
// each of Hooks::networkWaits (a stop request ends the pause at once), continuing the bytes,
// provided the network was seen working in this run.
//
// A file that does not match the expected size or digest counts as a failed route while
// another route remains, and is thrown away; on the last route the mismatch is the outcome, as
// with a single route: its file is returned as it is, so that the caller's own verification
// reports it, or, when the downloader found it, its DownloadError (sizeMismatch,
// checksumMismatch) is thrown. When the mismatching file was put together from more than one
// answer, it is thrown away and fetched once more from the start, on the first route other than
// the one that completed it (that one when it is the only route); a lying route never gets
// wrong bytes past the check. A cancellation (a stop request, before or during a route, or the
// downloader reporting one) throws Cancelled and no further route is tried.
//
// When Hooks::parallelRoutes allows it, the routes that answered first fetch the package
// together in ordered pieces; whatever they leave (every one of them gave up) is continued one
// route at a time as above, and the final check judges the result as one of several answers.
//
// A follower is started before the first route writes, and again after the file was thrown
// away (it is abandoned then); it sees the file from its first byte, grow across routes.
//
// With a `kept` file (an earlier run's partial package) the package is put together there,
// through its descriptor, continuing what the file holds, which counts as an answer of its own:
// it is never trusted before the final check. When that file cannot be used, the work folder
// is used instead.
std::optional<DownloadedFile> download(const std::vector<Mirror>& routes, const ExpectedPackage& expected,
                                       const std::filesystem::path& dir, const Hooks& hooks,
                                       stop_token stop = {},
                                       KeptFile* kept = nullptr);

}  // namespace velmora::RouteLoop
