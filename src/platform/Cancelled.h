#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// The one way a blocking step says that it stopped because its caller asked it to (a stop
// request, the user's cancel, a dismissed password prompt). Whatever layer notices it throws
// this; nobody translates it on the way up. The text is the step's own description, e.g.
// "已取消下载。" for a download.
inline constexpr const char* kDownloadCancelledText = "已取消下载。";
inline constexpr const char* kInstallCancelledText = "已取消安装。";

class Cancelled : public std::runtime_error {
 public:
  explicit Cancelled(const std::string& description = "已取消。") : std::runtime_error(description) {}
};

}  // namespace velmora
