#include "download/RouteLoop.h"

#include <system_error>

#include "download/DownloadError.h"
#include "download/DownloadFileName.h"
#include "platform/Cancelled.h"
#include "platform/StopToken.h"

namespace velmora::RouteLoop {
namespace {

constexpr const char* kCancelledText = "已取消下载。";

bool isMismatch(const DownloadError& error) {
  return error.as<DownloadError::SizeMismatch>() || error.as<DownloadError::ChecksumMismatch>();
}

// Tells the route's follower, if there is one, how the route ended; an abandon also happens
// when the route ends by an exception nobody expected.
class FollowerCall {
 public:
  explicit FollowerCall(Follower follower) : follower_(std::move(follower)) {}
  ~FollowerCall() { abandon(); }
  FollowerCall(const FollowerCall&) = delete;
  FollowerCall& operator=(const FollowerCall&) = delete;

  void finished(std::int64_t size) {
    if (follower_.finished) follower_.finished(size);
    follower_ = {};
  }
  void abandon() {
    if (follower_.abandoned) follower_.abandoned();
    follower_ = {};
  }

 private:
  Follower follower_;
};

}  // namespace

std::optional<DownloadedFile> download(const std::vector<Mirror>& routes, const ExpectedPackage& expected,
                                       const std::filesystem::path& dir, const Hooks& hooks,
                                       stop_token stop) {
  for (std::size_t index = 0; index < routes.size(); ++index) {
    const std::size_t number = index + 1;
    const bool last = number == routes.size();
    const Mirror& route = routes[index];
    if (stop.stop_requested()) throw Cancelled(kCancelledText);
    const std::shared_ptr<Downloader> downloader = hooks.beginRoute(number, route);
    // A follower must only ever see this route's bytes: an earlier route's file of the same
    // name goes first, and the downloader creates the file afresh.
    const std::filesystem::path file = dir / downloadFileName(route.url);
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    FollowerCall follower(hooks.followRoute ? hooks.followRoute(number, file) : Follower{});
    std::exception_ptr failure;
    try {
      DownloadedFile delivered = downloader->download(route.url, expected.size, dir, stop);
      if (!last) verifyPackage(delivered.file, delivered.sha256, expected);
      follower.finished(fileSizeOrZero(delivered.file));
      return delivered;
    } catch (const Cancelled&) {
      throw;
    } catch (const DownloadError& error) {
      follower.abandon();
      // The wrong bytes (a portal's page, a stale file): the next route may have the right
      // ones. On the last route a mismatch the downloader found is the outcome, as it would
      // have been for the caller's own verification.
      if (isMismatch(error) && last && !stop.stop_requested()) throw;
      if (isMismatch(error)) std::filesystem::remove(file, ignored);
      failure = std::current_exception();
    } catch (...) {
      follower.abandon();
      failure = std::current_exception();
    }
    // Whatever a cancelled route ran into on its way down is not the route's fault.
    if (stop.stop_requested()) throw Cancelled(kCancelledText);
    if (hooks.routeFailed) hooks.routeFailed(number, route, failure);
  }
  return std::nullopt;
}

}  // namespace velmora::RouteLoop
