/*
 * Runs the tool table's signature checker on a bundle and turns a failure, a timeout or a failed
 * start into warning text instead of an exception.
 */
#include <system_error>

#include "install/Installer.h"
#include "platform/Shell.h"
#include "platform/StopToken.h"
#include "platform/ToolTable.h"

namespace velmora::Installer {
namespace {
constexpr double kCodesignTimeout = 300;
}

std::optional<std::string> verifySignature(const std::filesystem::path& app, stop_token stop) {
  const auto tools = toolTable();
  Shell::Output out;
  try {
    out = Shell::run(tools->codesign.path, tools->codesign.arguments({app.string()}),
                     Shell::toolEnvironment(tools->codesign.passedVariables), kCodesignTimeout,
                     std::move(stop));
  } catch (const Shell::TimedOut&) {
    return "codesign 自检在 " + std::to_string(int(kCodesignTimeout)) + " 秒内没有结束";
  } catch (const std::system_error&) {
    return "无法调用 codesign 自检";
  }
  if (out.status == 0) return std::nullopt;
  // This may be an empty string, which is still a warning: callers must test the optional, not the
  // text.
  return out.stderr;
}

}  // namespace velmora::Installer
