#pragma once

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
#include "platform/StopToken.h"

// Trying the download routes in order: the one loop behind the installer's download step and
// the self-test's. Each caller keeps its own reporting through the hooks.
namespace velmora::RouteLoop {

// Follows one route's file while it is written (for example, unpacks it as it streams), and
// is told how the route ended: `finished` with the file's size when the route delivered it (and,
// while other routes remain, it matched what was expected), `abandoned` when it did not.
struct Follower {
  std::function<void(std::int64_t size)> finished;
  std::function<void()> abandoned;
};

struct Hooks {
  // Route `number` (counting from 1) is about to start: the downloader to use for it.
  std::function<std::shared_ptr<Downloader>(std::size_t number, const Mirror& route)> beginRoute;
  // Route `number` failed with `error`; the next route, if any, is tried.
  std::function<void(std::size_t number, const Mirror& route, std::exception_ptr error)> routeFailed;
  // Optional: route `number` is about to write its file at `file` (which does not exist then).
  std::function<Follower(std::size_t number, const std::filesystem::path& file)> followRoute;
};

// Blocks until a route has delivered the file, then returns it; nothing when every route
// failed (or there was none). A route whose file does not match the expected size or digest
// counts as failed while another route remains; on the last route the mismatch is the
// outcome, as with a single route: its file is returned as it is, so that the caller's own
// verification reports it, or, when the downloader found it, its DownloadError (sizeMismatch,
// checksumMismatch) is thrown. A cancellation (a stop request,
// before or during a route, or the downloader reporting one) throws Cancelled and no further
// route is tried.
std::optional<DownloadedFile> download(const std::vector<Mirror>& routes, const ExpectedPackage& expected,
                                       const std::filesystem::path& dir, const Hooks& hooks,
                                       stop_token stop = {});

}  // namespace velmora::RouteLoop
