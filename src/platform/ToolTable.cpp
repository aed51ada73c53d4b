#include "platform/ToolTable.h"

#include <mutex>
#include <utility>

namespace velmora {
namespace {

#ifndef __APPLE__
// Threads buffer whole blocks; past the limit xz decodes on one thread instead, so a package
// packed with huge blocks costs no more memory than one packed the usual way.
constexpr const char* kXzOnEveryCore =
    "--use-compress-program=/usr/bin/xz -T0 --memlimit-mt-decompress=512MiB";
#endif

ToolTable builtInTable() {
#ifdef __APPLE__
  return ToolTable{
      .tar = {"/usr/bin/tar", {"--no-same-owner", "--no-same-permissions", "-xf"}, {}},
      .tarStream = {"/usr/bin/tar", {"--no-same-owner", "--no-same-permissions", "-xJf", "-"}, {}},
      .codesign = {"/usr/bin/codesign", {"--verify", "--deep", "--strict"}, {}},
      .copy = {"/usr/bin/ditto", {}, {}},
      .makeFolder = {"/bin/mkdir", {"-p"}, {}},
      .remove = {"/bin/rm", {"-rf"}, {}},
      .rename = {"/bin/mv", {}, {}},
      .stripQuarantine = {"/usr/bin/xattr", {"-dr", "com.apple.quarantine"}, {}},
      // The password prompt is the system's own; osascript needs nothing from the environment.
      .elevation = {{"/usr/bin/osascript", {"-e"}, {}}, ElevationForm::appleScriptStatement, {}},
      .quarantineAttribute = "com.apple.quarantine",
  };
#else
  // Stand-ins with the same statuses, texts and effects. find + setfattr gives xattr -dr's
  // recursion; pkexec exits with 126 when the user dismisses its prompt and finds the desktop's
  // authentication agent through the session variables it is given. tar never takes owners
  // from the archive and applies the umask (which drops setuid and setgid bits); xz decodes the
  // blocks of a multi-block package on every core (a single-block one takes the same time as
  // ever).
  return ToolTable{
      .tar = {"/usr/bin/tar", {"--no-same-owner", "--no-same-permissions", kXzOnEveryCore, "-xf"}, {}},
      .tarStream = {"/usr/bin/tar", {"--no-same-owner", "--no-same-permissions", kXzOnEveryCore, "-xf", "-"}, {}},
      .codesign = {VELMORA_CODESIGN_CHECK, {"--verify", "--deep", "--strict"}, {}},
      .copy = {"/usr/bin/cp", {"-a", "-T", "--"}, {}},
      .makeFolder = {"/usr/bin/mkdir", {"-p", "--"}, {}},
      .remove = {"/usr/bin/rm", {"-rf", "--"}, {}},
      .rename = {"/usr/bin/mv", {"-T", "--"}, {}},
      .stripQuarantine = {"/usr/bin/find",
                          {},
                          {"-exec", "/usr/bin/setfattr", "-h", "-x", "user.com.apple.quarantine",
                           "{}", "+"}},
      .elevation = {{"/usr/bin/pkexec",
                     {"/bin/sh", "-c"},
                     {},
                     {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                      "XDG_RUNTIME_DIR", "XDG_SESSION_ID"}},
                    ElevationForm::shellScript,
                    126},
      .quarantineAttribute = "user.com.apple.quarantine",
  };
#endif
}

std::mutex tableLock;
std::shared_ptr<const ToolTable> tableInForce;

}  // namespace

std::vector<std::string> ToolCommand::arguments(const std::vector<std::string>& operands) const {
  std::vector<std::string> all = leading;
  all.insert(all.end(), operands.begin(), operands.end());
  all.insert(all.end(), trailing.begin(), trailing.end());
  return all;
}

const ToolTable& systemToolTable() {
  static const ToolTable table = builtInTable();
  return table;
}

std::shared_ptr<const ToolTable> toolTable() {
  std::lock_guard lock(tableLock);
  if (!tableInForce) tableInForce = std::make_shared<const ToolTable>(systemToolTable());
  return tableInForce;
}

ScopedToolTable::ScopedToolTable(ToolTable replacement) : previous_(toolTable()) {
  auto next = std::make_shared<const ToolTable>(std::move(replacement));
  std::lock_guard lock(tableLock);
  tableInForce = std::move(next);
}

ScopedToolTable::~ScopedToolTable() {
  std::lock_guard lock(tableLock);
  tableInForce = std::move(previous_);
}

}  // namespace velmora
