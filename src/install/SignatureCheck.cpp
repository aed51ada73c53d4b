#include <system_error>

#include "install/Installer.h"
#include "install/Shell.h"
#include "platform/ToolTable.h"

namespace velmora::Installer {
namespace {
constexpr double kCodesignTimeout = 300;  // not enforced by the runner
}

std::optional<std::string> verifySignature(const std::filesystem::path& app) {
  const auto tools = toolTable();
  Shell::Output out;
  try {
    out = Shell::run(tools->codesign.path, tools->codesign.arguments({app.string()}),
                     kCodesignTimeout);
  } catch (const std::system_error&) {
    return "无法调用 codesign 自检";
  }
  if (out.status == 0) return std::nullopt;
  return out.stderr;
}

}  // namespace velmora::Installer
