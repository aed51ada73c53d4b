#include "install/UnpackedSize.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/PrintableText.h"
#include "platform/OwnedDescriptor.h"
#include "platform/StopToken.h"
#include "platform/VolumeSpace.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

constexpr std::int64_t kTarHeader = 512;
// Between two measurements; stretched for big trees so that measuring takes no more than about
// a seventeenth of the time (a walk of 50,000 entries takes a third of a second of CPU, which
// the decoder needs). Meanwhile the volume's free space is looked at every shortest pause: a
// folder that takes up room fast is measured at once.
constexpr auto kShortestPause = std::chrono::milliseconds(100);
constexpr int kPauseToWalk = 16;
// Folders held open at once on the way down; those further up are opened again by name when
// the walk comes back to them, so a deep tree never runs out of descriptors.
constexpr std::size_t kOpenLevels = 32;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::int64_t entrySize(const struct stat& info) {
  return std::max<std::int64_t>({static_cast<std::int64_t>(info.st_size),
                                 static_cast<std::int64_t>(info.st_blocks) * 512, kTarHeader});
}

// Gone, or no longer a folder (tar replaced it): what is there now is counted next time.
bool vanished(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

struct Level {
  Level(std::string name, const struct stat& info, int fd)
      : name(std::move(name)), device(info.st_dev), inode(info.st_ino), fd(fd) {}
  std::string name;  // in the level above
  dev_t device;
  ino_t inode;
  std::vector<std::string> subfolders;  // still to walk
  OwnedDescriptor fd;                   // -1 while closed
};

class Walk {
 public:
  explicit Walk(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail("cannot open", folder.string(), errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      const int error = errno;
      ::close(fd);
      fail("cannot inspect", folder.string(), error);
    }
    levels_.emplace_back(std::string(), info, fd);
    list(levels_.back());
  }

  std::int64_t total() {
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.subfolders.empty()) {
        levels_.pop_back();
        continue;
      }
      const std::string name = std::move(level.subfolders.back());
      level.subfolders.pop_back();
      if (level.fd.get() < 0 && !reopen()) continue;
      enter(level, name);
    }
    return total_;
  }

 private:
  [[noreturn]] static void fail(const char* what, const std::string& where, int error) {
    throw std::system_error(error, std::generic_category(), std::string(what) + " " + printableText(where));
  }

  // The name with how deep it lies, for a message: its whole path may be longer than any
  // path the system takes.
  std::string located(const std::string& name) const {
    return name + " (" + std::to_string(levels_.size()) + " levels down)";
  }

  void add(const struct stat& info) {
    constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
    const std::int64_t size = entrySize(info);
    total_ = total_ > kMost - size ? kMost : total_ + size;
  }

  // Counts the folder's entries and notes its subfolders.
  void list(Level& level) {
    // fdopendir takes over the descriptor it is given, so it gets a copy of its own.
    const int copy = ::fcntl(level.fd.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) fail("cannot list", located(level.name), errno);
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(copy), &::closedir);
    if (!listing) {
      const int error = errno;
      ::close(copy);
      fail("cannot list", located(level.name), error);
    }
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(listing.get());
      if (!entry) {
        if (errno != 0) fail("cannot list", located(level.name), errno);
        return;
      }
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat info {};
      if (::fstatat(level.fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        fail("cannot inspect", located(name), errno);
      }
      add(info);
      if (S_ISDIR(info.st_mode)) level.subfolders.push_back(name);
    }
  }

  void enter(Level& parent, const std::string& name) {
    const int fd = ::openat(parent.fd.get(), name.c_str(), kFolderFlags);
    if (fd < 0) {
      if (vanished(errno)) return;
      fail("cannot open", located(name), errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      const int error = errno;
      ::close(fd);
      fail("cannot inspect", located(name), error);
    }
    levels_.emplace_back(name, info, fd);
    closeFarAbove(levels_.size() - 1);
    list(levels_.back());
  }

  // Keeps the top folder and the last kOpenLevels up to `deepest` open.
  void closeFarAbove(std::size_t deepest) {
    if (deepest > kOpenLevels) levels_[deepest - kOpenLevels].fd.reset();
  }

  // Opens the deepest level again from the nearest open one above it, each step checked to be
  // the folder it was. False when one of them has gone meanwhile: it and everything below are
  // dropped.
  bool reopen() {
    std::size_t open = levels_.size() - 1;
    while (levels_[open].fd.get() < 0) --open;  // the top level is never closed
    for (std::size_t at = open + 1; at < levels_.size(); ++at) {
      Level& level = levels_[at];
      const int fd = ::openat(levels_[at - 1].fd.get(), level.name.c_str(), kFolderFlags);
      struct stat info {};
      if (fd >= 0 && ::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        fail("cannot inspect", located(level.name), error);
      }
      if (fd < 0 && !vanished(errno)) fail("cannot open", located(level.name), errno);
      if (fd < 0 || info.st_dev != level.device || info.st_ino != level.inode) {
        if (fd >= 0) ::close(fd);
        while (levels_.size() > at) levels_.pop_back();
        return false;
      }
      level.fd.reset(fd);
      closeFarAbove(at);
    }
    return true;
  }

  std::deque<Level> levels_;
  std::int64_t total_ = 0;
};

// The volume's free bytes; nothing when it cannot be asked (the walks alone then keep watch).
std::optional<std::int64_t> volumeFree(const fs::path& folder) {
  try {
    return bytesAvailableToUser(folder);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace

std::int64_t unpackedSize(const fs::path& folder) { return Walk(folder).total(); }

UnpackedSizeWatch::UnpackedSizeWatch(fs::path folder, std::int64_t limit, stop_source trip)
    : measuring_([this, folder = std::move(folder), limit,
                  trip = std::move(trip)](stop_token done) mutable {
        using Clock = std::chrono::steady_clock;
        std::mutex lock;
        std::condition_variable_any pause;
        std::unique_lock held(lock);
        while (!done.stop_requested()) {
          const auto started = Clock::now();
          std::int64_t size = 0;
          std::optional<std::int64_t> freeAtWalk;
          try {
            freeAtWalk = volumeFree(folder);
            size = unpackedSize(folder);
            if (size > limit) {
              tripped_ = true;
              trip.request_stop();
              return;
            }
          } catch (const std::exception& error) {
            {
              const std::lock_guard guard(failureLock_);
              failure_ = error.what();
            }
            trip.request_stop();
            return;
          }
          // The next walk comes after a long pause, or sooner when the volume has lost more
          // than the folder may still grow: one look at the volume costs next to nothing.
          const auto walked = Clock::now() - started;
          const auto next = Clock::now() + std::max<Clock::duration>(kShortestPause, kPauseToWalk * walked);
          while (!done.stop_requested() && Clock::now() < next) {
            waitFor(pause, held, done, std::min<Clock::duration>(kShortestPause, next - Clock::now()),
                    [] { return false; });
            const std::optional<std::int64_t> freeNow = volumeFree(folder);
            if (freeAtWalk && freeNow && *freeAtWalk - *freeNow > limit - size) break;
          }
        }
      }) {}

UnpackedSizeWatch::~UnpackedSizeWatch() {
  measuring_.request_stop();
  if (measuring_.joinable()) measuring_.join();
}

std::optional<std::string> UnpackedSizeWatch::failure() const {
  const std::lock_guard guard(failureLock_);
  return failure_;
}

}  // namespace velmora
