#include "install/Unpacking.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "install/InstallError.h"
#include "platform/Cancelled.h"
#include "platform/PrintableText.h"
#include "platform/Shell.h"
#include "platform/StopToken.h"
#include "platform/VolumeSpace.h"
#include "install/UnpackedSize.h"
#include "platform/AsciiText.h"
#include "platform/ToolTable.h"
#include "platform/TreeRemoval.h"

namespace velmora::Installer {
namespace fs = std::filesystem;
namespace {

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr std::int64_t kPackageMultiple = 20;
constexpr std::int64_t kSmallestLimit = 64 * kMiB;
constexpr std::int64_t kFreeSpaceMargin = 128 * kMiB;

std::int64_t freeSpace(const fs::path& folder) {
  try {
    return bytesAvailableToUser(folder);
  } catch (const std::system_error&) {
    return std::numeric_limits<std::int64_t>::max();
  }
}

InstallError limitPassed(const UnpackLimit& limit) {
  if (limit.freeSpace) {
    return InstallError::extractFailed(
        "磁盘空间不足：工作文件夹所在的磁盘只有 " + std::to_string(*limit.freeSpace) + " 字节可用，解压须留出 " +
        std::to_string(kFreeSpaceMargin) + " 字节余量，最多只能写入 " + std::to_string(limit.bytes) +
        " 字节，解压出的内容已超过，已停止解压");
  }
  return InstallError::extractFailed("解压出的内容超过上限 " + std::to_string(limit.bytes) +
                                     " 字节（安装包的 20 倍，至少 64 MiB），已停止解压");
}

InstallError notMeasured(const std::string& why) {
  return InstallError::extractFailed("无法测量解压出的内容（" + printableText(why) + "），已停止解压");
}

// The part after the last dot of the last path component, ASCII letters in lower case.
std::string lowerCaseExtension(const fs::path& archive) {
  const std::string name = archive.filename().string();
  const auto dot = name.rfind('.');
  return asciiLowercased(dot == std::string::npos ? "" : name.substr(dot + 1));
}

}  // namespace

UnpackLimit unpackLimit(std::int64_t packageSize, const fs::path& folder) {
  const std::int64_t multiple =
      packageSize > std::numeric_limits<std::int64_t>::max() / kPackageMultiple
          ? std::numeric_limits<std::int64_t>::max()
          : packageSize * kPackageMultiple;
  const std::int64_t wanted = std::max(multiple, kSmallestLimit);
  const std::int64_t free = freeSpace(folder);
  const std::int64_t room = std::max<std::int64_t>(0, free - kFreeSpaceMargin);
  if (room < wanted) return {room, free};
  return {wanted};
}

void requireTarXzName(const fs::path& archive) {
  const std::string extension = lowerCaseExtension(archive);
  if (extension != "xz" && extension != "txz") {
    throw InstallError::extractFailed("包格式是 ." + printableText(extension) +
                                      "，本安装器只处理 tar.xz。请确认服务端发布的是 tar.xz "
                                      "产物（dmg 需要另行挂载）。");
  }
}

namespace {

// What was unpacked so far is of no use, and it may be filling the disk.
void empty(const fs::path& folder) {
  removeTree(folder);
  std::error_code ignored;
  fs::create_directory(folder, ignored);
}

InstallError tookTooLong(double seconds) {
  return InstallError::extractFailed("tar 在 " + std::to_string(int(seconds)) + " 秒内没有结束");
}

// What tar left, judged once it has ended: too large, unmeasured or failed.
void judge(const fs::path& folder, const UnpackLimit& limit, const Shell::Output& result, bool tooLarge,
           std::optional<std::string> unmeasured) {
  // tar may have finished between two measurements.
  std::int64_t size = 0;
  if (!unmeasured && !tooLarge) {
    try {
      size = unpackedSize(folder);
    } catch (const std::system_error& error) {
      unmeasured = error.what();
    }
  }
  if (unmeasured) {
    empty(folder);
    throw notMeasured(*unmeasured);
  }
  if (tooLarge || size > limit.bytes) {
    empty(folder);
    throw limitPassed(limit);
  }
  if (result.status != 0) {
    throw InstallError::extractFailed(
        result.stderr.empty() ? "tar 退出码 " + std::to_string(result.status) : result.stderr);
  }
}

// The one safe run of tar: fixed environment, the table's flags, the size watch, the stop, the
// time limit (the command runner's, or the feeder's when it keeps one).
void runTar(const ToolCommand& tar, const std::vector<std::string>& operands, int input,
            const fs::path& folder, const UnpackLimit& limit, stop_token stop, const FedTarTime& time) {
  stop_source halt;
  const stop_callback forward(stop, [&halt] { halt.request_stop(); });
  std::atomic<bool> outOfTime{false};
  const stop_callback timeUp(time.up, [&halt, &outOfTime] {
    outOfTime = true;
    halt.request_stop();
  });
  const double timeout = time.up.stop_possible() ? 0 : time.seconds;
  Shell::Output result;
  bool tooLarge = false;
  std::optional<std::string> unmeasured;
  {
    const UnpackedSizeWatch watch(folder, limit.bytes, halt);
    try {
      result = Shell::run(tar.path, tar.arguments(operands), Shell::toolEnvironment(tar.passedVariables),
                          timeout, halt.get_token(), input);
    } catch (const Cancelled&) {
      // The user's cancel wins over whatever else ended tar at the same time.
      if (stop.stop_requested()) throw;
      // Otherwise the size watch stopped tar (it passed the limit or could not measure), or
      // the feeder's clock did.
      if (!watch.tripped() && !watch.failure()) {
        if (outOfTime) throw tookTooLong(time.seconds);
        throw;
      }
      tooLarge = watch.tripped();
    } catch (const Shell::TimedOut&) {
      if (!watch.tripped() && !watch.failure()) throw tookTooLong(time.seconds);
      tooLarge = watch.tripped();
    }
    // Also when tar ended by itself just as measuring failed: nothing unmeasured is kept.
    unmeasured = watch.failure();
  }
  judge(folder, limit, result, tooLarge, std::move(unmeasured));
}

}  // namespace

void unpackArchive(const fs::path& archive, const fs::path& folder, UnpackLimit limit,
                   stop_token stop) {
  runTar(toolTable()->tar, {archive.string(), "-C", folder.string()}, -1, folder, limit, std::move(stop),
         FedTarTime{kTarTimeLimit, {}});
}

void unpackStream(int input, const fs::path& folder, UnpackLimit limit, stop_token stop, FedTarTime time) {
  runTar(toolTable()->tarStream, {"-C", folder.string()}, input, folder, limit, std::move(stop), time);
}

}  // namespace velmora::Installer
