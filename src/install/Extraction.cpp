#include <cstdlib>
#include <system_error>

#include "install/Installer.h"
#include "install/StreamingUnpacker.h"
#include "install/Unpacking.h"
#include "platform/Cancelled.h"
#include "platform/StopToken.h"
#include "platform/TreeRemoval.h"

namespace velmora::Installer {
namespace fs = std::filesystem;
namespace {

// Unknown when the package cannot be looked at; tar then says what is wrong with it.
std::int64_t sizeOf(const fs::path& archive) {
  std::error_code error;
  const auto size = fs::file_size(archive, error);
  return error ? 0 : static_cast<std::int64_t>(size);
}

}  // namespace

fs::path applicationsDir() {
  const char* configured = std::getenv("VELMORA_TARGET_DIR");
  // A variable that is set but empty counts as unset.
  return configured && *configured ? fs::path(configured) : fs::path("/Applications");
}

namespace {

// The archive unpacked into `extracted` (emptied first), then inspected.
InstallPlan extractInto(const fs::path& archive, const fs::path& extracted, HostArch expectedArch,
                        stop_token stop) {
  requireTarXzName(archive);
  removeTree(extracted);
  fs::create_directories(extracted);

  unpackArchive(archive, extracted, unpackLimit(sizeOf(archive), extracted), stop);
  InstallPlan plan = inspectUnpacked(extracted, expectedArch, std::move(stop));
  plan.extractedAppIsDisposable = true;
  return plan;
}

}  // namespace

InstallPlan extract(const fs::path& archive, const fs::path& workDir, HostArch expectedArch,
                    stop_token stop) {
  requireTarXzName(archive);
  fs::create_directories(workDir);
  return extractInto(archive, workDir / "extracted", expectedArch, std::move(stop));
}

InstallPlan finishExtraction(StreamingUnpacker& unpacker, HostArch expectedArch, stop_token stop) {
  // The inspection walks the folder and changes modes in it, so it waits until finish has
  // returned.
  unpacker.finish();
  InstallPlan plan = inspectUnpacked(unpacker.folder(), expectedArch, std::move(stop));
  plan.extractedAppIsDisposable = true;
  return plan;
}

InstallPlan finishExtraction(StreamingUnpacker& unpacker, const fs::path& verifiedArchive,
                             HostArch expectedArch, stop_token stop) {
  try {
    unpacker.finish();
  } catch (const Cancelled&) {
    throw;
  } catch (...) {
    // Whatever failed came with the cancel: the cancel is what happened.
    if (stop.stop_requested()) throw Cancelled("已取消安装。");
    // The file holds the same bytes, checked: only the way they reached tar is left out.
    return extractInto(verifiedArchive, unpacker.folder(), expectedArch, std::move(stop));
  }
  InstallPlan plan = inspectUnpacked(unpacker.folder(), expectedArch, std::move(stop));
  plan.extractedAppIsDisposable = true;
  return plan;
}

}  // namespace velmora::Installer
