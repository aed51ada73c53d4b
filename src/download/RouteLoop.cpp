#include "download/RouteLoop.h"

#include <system_error>

#include "download/DownloadError.h"

namespace velmora::RouteLoop {

std::optional<DownloadedFile> download(const std::vector<Mirror>& routes, const ExpectedPackage& expected,
                                       const std::filesystem::path& dir, const Hooks& hooks,
                                       std::stop_token stop) {
  for (std::size_t index = 0; index < routes.size(); ++index) {
    const std::size_t number = index + 1;
    const Mirror& route = routes[index];
    if (stop.stop_requested()) throw DownloadError::cancelled();
    const std::shared_ptr<Downloader> downloader = hooks.beginRoute(number, route);
    std::exception_ptr failure;
    try {
      DownloadedFile file = downloader->download(route.url, expected.size, dir, stop);
      if (number == routes.size()) return file;
      try {
        verifyPackage(file.file, file.sha256, expected);
        return file;
      } catch (const DownloadError&) {
        // The wrong bytes (a portal's page, a stale file): the next route may have the right ones.
        failure = std::current_exception();
        std::error_code ignored;
        std::filesystem::remove(file.file, ignored);
      }
    } catch (const DownloadError& error) {
      if (error.isCancelled()) throw;
      // The downloader saw the wrong size itself: on the last route that is the outcome, as
      // it would have been for the caller's own verification.
      const bool mismatch = error.as<DownloadError::SizeMismatch>() || error.as<DownloadError::ChecksumMismatch>();
      if (mismatch && number == routes.size() && !stop.stop_requested()) throw;
      failure = std::current_exception();
    } catch (...) {
      failure = std::current_exception();
    }
    // Whatever a cancelled route ran into on its way down is not the route's fault.
    if (stop.stop_requested()) throw DownloadError::cancelled();
    if (hooks.routeFailed) hooks.routeFailed(number, route, failure);
  }
  return std::nullopt;
}

}  // namespace velmora::RouteLoop
