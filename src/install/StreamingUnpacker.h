#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include <memory>

#include "install/Unpacking.h"
#include "platform/BlockChannel.h"
#include "platform/StopToken.h"

namespace velmora {

// Unpacks a package while it is still being downloaded: takes the package's bytes from memory,
// in order, as the download delivers them (input()), and feeds them to tar, which unpacks into
// `folder` with the same safety and size limit as an unpacking after the download. Nothing it
// unpacks may be used before the download has been verified and finish() has returned.
//
// tar has `timeLimit` seconds of its own time: the clock stands while tar waits for bytes the
// download has not delivered yet, and runs while tar holds back bytes it was given and once
// the whole archive is in its hands. A slow download never makes tar late; a tar that stops
// reading, or does not end after its input, is stopped as too slow.
class StreamingUnpacker {
 public:
  // Starts at once, on threads of its own. `archive` is the package file's name (it is not
  // read); `folder` is made empty. A stop request on `stop` ends tar as a cancel. A package whose
  // name unpacking after the download would refuse is refused here too: nothing is started,
  // and finish() throws that refusal.
  StreamingUnpacker(std::filesystem::path archive, std::filesystem::path folder,
                    Installer::UnpackLimit limit, stop_token stop,
                    double timeLimit = Installer::kTarTimeLimit);
  // Abandons what has not finished.
  ~StreamingUnpacker();
  StreamingUnpacker(const StreamingUnpacker&) = delete;
  StreamingUnpacker& operator=(const StreamingUnpacker&) = delete;

  // Where the download puts the package's bytes, from the first; once the unpacker has ended
  // (or never started) whatever is put there is forgotten at once.
  const std::shared_ptr<BlockChannel>& input() const { return input_; }

  // The download is complete with `size` bytes: tar gets the rest and the end.
  void archiveComplete(std::int64_t size);

  // Waits until tar has ended; call it after archiveComplete(). Throws InstallError
  // (extractFailed: the package is no tar.xz, tar failed or ran out of time, the limit was
  // passed, the archive could not be read or was never completed), or Cancelled on a stop.
  void finish();

  // Ends tar at once, waits for it and removes the folder, unless finish() or abandon() came
  // first. Any thread, any number of times.
  void abandon();

  const std::filesystem::path& folder() const { return folder_; }

 private:
  using Clock = std::chrono::steady_clock;

  void pump(int pipeWrite);
  void awaitTar(Clock::time_point deadline);
  void unpack(int pipeRead);
  void join();
  void abandonNow();

  std::filesystem::path folder_;
  Installer::UnpackLimit limit_;
  double timeLimit_;
  std::exception_ptr refused_;  // the package's format, found before anything started
  std::shared_ptr<BlockChannel> input_ = std::make_shared<BlockChannel>();
  stop_source halt_;  // abandon(), or the caller's stop
  stop_token callerStop_;
  stop_callback<std::function<void()>> forwardStop_;
  stop_source timeUp_;  // tar has had its time
  std::mutex endLock_;
  std::condition_variable tarEnded_;
  bool ended_ = false;  // under endLock_: tar's thread is done with it
  std::atomic<bool> completed_{false};
  std::atomic<bool> settled_{false};  // finished or abandoned: the folder is no longer ours
  std::exception_ptr tarError_;   // written by the tar thread before it ends
  std::exception_ptr readError_;  // written by the pump thread before it ends
  std::mutex joinLock_;
  std::thread tar_;
  std::thread pump_;
};

// VELMORA_STREAMING=0 turns unpacking while downloading off (for diagnosis); anything else,
// or nothing, leaves it on.
bool unpackWhileDownloading();

}  // namespace velmora
