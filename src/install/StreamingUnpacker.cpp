#include "install/StreamingUnpacker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "install/InstallError.h"
#include "install/Unpacking.h"
#include "platform/Cancelled.h"
#include "platform/Pipe.h"
#include "platform/StopToken.h"
#include "platform/TreeRemoval.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds until the deadline for poll(), never negative.
int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Writes everything to the non-blocking `fd`, waiting for the reader no later than `deadline`;
// false once the reading end is gone (tar has ended) or the deadline has passed.
bool writeAll(int fd, const char* data, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n >= 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const int wait = millisecondsUntil(deadline);
    if (wait == 0) return false;
    pollfd writable{fd, POLLOUT, 0};
    if (::poll(&writable, 1, wait) < 0 && errno != EINTR) return false;
  }
  return true;
}

// The clock's reach: a limit beyond any run, and no arithmetic that overflows.
Clock::duration timeFor(double seconds) {
  constexpr double kLongest = 1e9;
  const double bounded = seconds > 0 ? std::min(seconds, kLongest) : 0;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bounded));
}

void ignorePipeSignal() {
  // A tar that has ended makes writes fail with EPIPE instead of killing the installer.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
}

}  // namespace

StreamingUnpacker::StreamingUnpacker(fs::path archive, fs::path folder, Installer::UnpackLimit limit,
                                     stop_token stop, double timeLimit)
    : folder_(std::move(folder)),
      limit_(limit),
      timeLimit_(timeLimit),
      callerStop_(stop),
      forwardStop_(stop, std::function<void()>([this] { halt_.request_stop(); })) {
  // The check unpacking after the download makes, before tar sees a byte.
  try {
    Installer::requireTarXzName(archive);
  } catch (const InstallError&) {
    refused_ = std::current_exception();
    input_->drop();
    return;
  }
  removeTree(folder_);
  fs::create_directories(folder_);
  Pipe channel;
  openPipe(channel);
  // The pump keeps tar's clock, so it never waits for tar beyond it.
  if (::fcntl(channel.write.get(), F_SETFL, ::fcntl(channel.write.get(), F_GETFL) | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "fcntl");
  }
  // Each thread owns its end from its start: unpack and pump close them.
  tar_ = std::thread([this, fd = channel.read.get()] { unpack(fd); });
  channel.read.release();
  try {
    pump_ = std::thread([this, fd = channel.write.get()] { pump(fd); });
    channel.write.release();
  } catch (...) {
    // No thread to feed tar: it gets the end of its input and the stop.
    halt_.request_stop();
    channel.write.reset();
    tar_.join();
    throw;
  }
}

// An unpacker that was neither finished nor abandoned gives up; the folder of a finished one
// is its caller's by then, and may already be some other unpacker's again.
StreamingUnpacker::~StreamingUnpacker() {
  if (!settled_.exchange(true)) abandonNow();
}

void StreamingUnpacker::pump(int pipeWrite) {
  ignorePipeSignal();
  // tar's own time: what it spends waiting for the download is not counted.
  Clock::duration left = timeFor(timeLimit_);
  try {
    const stop_token stop = halt_.get_token();
    while (const std::shared_ptr<const ByteBlock> block = input_->next(stop)) {
      const Clock::time_point handedOver = Clock::now();
      const bool taken = writeAll(pipeWrite, block->data(), block->size, handedOver + left);
      left -= Clock::now() - handedOver;
      if (!taken) break;
    }
  } catch (...) {
    readError_ = std::current_exception();
    halt_.request_stop();
  }
  // Nothing more is taken: the download never waits for an unpacker that has ended.
  input_->drop();
  // The end of the archive for tar, whether it is complete or not.
  ::close(pipeWrite);
  awaitTar(Clock::now() + std::max(left, Clock::duration::zero()));
}

// tar has the rest of its time to end; past it, it is stopped as too slow.
void StreamingUnpacker::awaitTar(Clock::time_point deadline) {
  std::unique_lock guard(endLock_);
  const bool ended = tarEnded_.wait_until(guard, deadline, [this] { return ended_; });
  guard.unlock();
  if (!ended) timeUp_.request_stop();
}

void StreamingUnpacker::unpack(int pipeRead) {
  try {
    Installer::unpackStream(pipeRead, folder_, limit_, halt_.get_token(), {timeLimit_, timeUp_.get_token()});
  } catch (...) {
    tarError_ = std::current_exception();
    halt_.request_stop();  // nothing more to feed it
  }
  ::close(pipeRead);
  {
    const std::lock_guard guard(endLock_);
    ended_ = true;
  }
  tarEnded_.notify_all();
}

void StreamingUnpacker::archiveComplete(std::int64_t size) {
  completed_ = true;
  input_->end(size);
}

void StreamingUnpacker::join() {
  std::lock_guard guard(joinLock_);
  if (pump_.joinable()) pump_.join();
  if (tar_.joinable()) tar_.join();
}

void StreamingUnpacker::finish() {
  if (!completed_) {
    abandon();
    throw InstallError::extractFailed("安装包没有下载完成，不能解压");
  }
  settled_ = true;
  join();
  if (refused_) std::rethrow_exception(refused_);
  if (readError_) {
    try {
      std::rethrow_exception(readError_);
    } catch (const std::exception& error) {
      throw InstallError::extractFailed(std::string("读取下载中的安装包失败：") + error.what());
    }
  }
  // Whatever tar ran into as the caller stopped it (the end of its input, say), the caller's
  // stop is the outcome.
  if (tarError_ && callerStop_.stop_requested()) throw Cancelled(kInstallCancelledText);
  if (tarError_) std::rethrow_exception(tarError_);
}

void StreamingUnpacker::abandon() {
  if (!settled_.exchange(true)) abandonNow();
}

void StreamingUnpacker::abandonNow() {
  halt_.request_stop();
  join();
  removeTree(folder_);
}

bool unpackWhileDownloading() {
  const char* value = std::getenv("VELMORA_STREAMING");
  return !(value && std::string(value) == "0");
}

}  // namespace velmora
