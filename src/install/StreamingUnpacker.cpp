#include "install/StreamingUnpacker.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "install/InstallError.h"
#include "install/Unpacking.h"
#include "platform/Pipe.h"
#include "platform/StopToken.h"
#include "platform/TreeRemoval.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

// Writes everything; false once the reading end is gone (tar has ended).
bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

StreamingUnpacker::StreamingUnpacker(fs::path archive, fs::path folder, Installer::UnpackLimit limit,
                                     stop_token stop)
    : folder_(std::move(folder)),
      limit_(limit),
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
  // A tar that has ended makes writes fail with EPIPE instead of killing the installer.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  try {
    const stop_token stop = halt_.get_token();
    while (const std::shared_ptr<const ByteBlock> block = input_->next(stop)) {
      if (!writeAll(pipeWrite, block->data(), block->size)) break;
    }
  } catch (...) {
    readError_ = std::current_exception();
    halt_.request_stop();
  }
  // Nothing more is taken: the download never waits for an unpacker that has ended.
  input_->drop();
  // The end of the archive for tar, whether it is complete or not.
  ::close(pipeWrite);
}

void StreamingUnpacker::unpack(int pipeRead) {
  try {
    Installer::unpackStream(pipeRead, folder_, limit_, halt_.get_token());
  } catch (...) {
    tarError_ = std::current_exception();
    halt_.request_stop();  // nothing more to feed it
  }
  ::close(pipeRead);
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
