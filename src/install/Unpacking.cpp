#include "install/Unpacking.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "install/InstallError.h"
#include "platform/Cancelled.h"
#include "platform/Shell.h"
#include "install/UnpackedSize.h"
#include "platform/ToolTable.h"
#include "platform/TreeRemoval.h"

namespace velmora::Installer {
namespace fs = std::filesystem;
namespace {

constexpr double kTarTimeout = 900;
constexpr std::int64_t kMiB = 1024 * 1024;
constexpr std::int64_t kPackageMultiple = 20;
constexpr std::int64_t kSmallestLimit = 64 * kMiB;
constexpr std::int64_t kFreeSpaceMargin = 128 * kMiB;

std::int64_t freeSpace(const fs::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return std::numeric_limits<std::int64_t>::max();
  const auto bytes = static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
  return static_cast<std::int64_t>(
      std::min<unsigned long long>(bytes, std::numeric_limits<std::int64_t>::max()));
}

InstallError limitPassed(std::int64_t limit) {
  return InstallError::extractFailed("解压出的内容超过上限 " + std::to_string(limit) +
                                     " 字节（安装包的 20 倍，或可用空间减去余量），已停止解压");
}

}  // namespace

std::int64_t unpackLimit(std::int64_t packageSize, const fs::path& folder) {
  const std::int64_t multiple =
      packageSize > std::numeric_limits<std::int64_t>::max() / kPackageMultiple
          ? std::numeric_limits<std::int64_t>::max()
          : packageSize * kPackageMultiple;
  const std::int64_t room = std::max<std::int64_t>(0, freeSpace(folder) - kFreeSpaceMargin);
  return std::min(std::max(multiple, kSmallestLimit), room);
}

namespace {

// The one safe run of tar: fixed environment, the table's flags, the size watch, the stop.
void runTar(const ToolCommand& tar, const std::vector<std::string>& operands, int input,
            const fs::path& folder, std::int64_t limit, std::stop_token stop) {
  std::stop_source halt;
  const std::stop_callback forward(stop, [&halt] { halt.request_stop(); });
  Shell::Output result;
  bool tooLarge = false;
  {
    const UnpackedSizeWatch watch(folder, limit, halt);
    try {
      result = Shell::run(tar.path, tar.arguments(operands), Shell::toolEnvironment(tar.passedVariables),
                          kTarTimeout, halt.get_token(), input);
    } catch (const Cancelled&) {
      // The user's cancel wins over whatever else ended tar at the same time.
      if (stop.stop_requested() || !watch.tripped()) throw;
      tooLarge = true;
    } catch (const Shell::TimedOut&) {
      if (!watch.tripped()) {
        throw InstallError::extractFailed("tar 在 " + std::to_string(int(kTarTimeout)) +
                                          " 秒内没有结束");
      }
      tooLarge = true;
    }
  }
  // tar may have finished between two measurements.
  if (tooLarge || unpackedSize(folder) > limit) {
    // What was unpacked so far is of no use, and it may be filling the disk.
    removeTree(folder);
    std::error_code ignored;
    fs::create_directory(folder, ignored);
    throw limitPassed(limit);
  }
  if (result.status != 0) {
    throw InstallError::extractFailed(
        result.stderr.empty() ? "tar 退出码 " + std::to_string(result.status) : result.stderr);
  }
}

}  // namespace

void unpackArchive(const fs::path& archive, const fs::path& folder, std::int64_t limit,
                   std::stop_token stop) {
  runTar(toolTable()->tar, {archive.string(), "-C", folder.string()}, -1, folder, limit, std::move(stop));
}

void unpackStream(int input, const fs::path& folder, std::int64_t limit, std::stop_token stop) {
  runTar(toolTable()->tarStream, {"-C", folder.string()}, input, folder, limit, std::move(stop));
}

}  // namespace velmora::Installer
