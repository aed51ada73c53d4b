#include "install/UnpackedSize.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace velmora {
namespace fs = std::filesystem;
namespace {

constexpr std::int64_t kTarHeader = 512;
// Between two measurements; stretched for big trees so that measuring never takes more than
// about a third of the time.
constexpr auto kShortestPause = std::chrono::milliseconds(100);

std::int64_t entrySize(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return std::max<std::int64_t>({static_cast<std::int64_t>(info.st_size),
                                 static_cast<std::int64_t>(info.st_blocks) * 512, kTarHeader});
}

}  // namespace

std::int64_t unpackedSize(const fs::path& folder) {
  std::int64_t total = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator
           it(folder, fs::directory_options::skip_permission_denied, error),
       end;
       !error && it != end; it.increment(error)) {
    total += entrySize(it->path());
  }
  return total;
}

UnpackedSizeWatch::UnpackedSizeWatch(fs::path folder, std::int64_t limit, std::stop_source trip)
    : measuring_([this, folder = std::move(folder), limit,
                  trip = std::move(trip)](std::stop_token done) mutable {
        std::mutex lock;
        std::condition_variable_any pause;
        std::unique_lock held(lock);
        while (!done.stop_requested()) {
          const auto started = std::chrono::steady_clock::now();
          if (unpackedSize(folder) > limit) {
            tripped_ = true;
            trip.request_stop();
            return;
          }
          const auto took = std::chrono::steady_clock::now() - started;
          pause.wait_for(held, done,
                         std::max<std::chrono::steady_clock::duration>(kShortestPause, 2 * took),
                         [] { return false; });
        }
      }) {}

UnpackedSizeWatch::~UnpackedSizeWatch() {
  measuring_.request_stop();
  if (measuring_.joinable()) measuring_.join();
}

}  // namespace velmora
