#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// One external program and the arguments that always surround the caller's operands.
struct ToolCommand {
  std::string path;
  std::vector<std::string> leading;
  std::vector<std::string> trailing;
  // Variables of the installer's own environment that this tool receives on top of the fixed
  // environment every tool starts with (the command runner's); nothing else is inherited.
  std::vector<std::string> passedVariables;

  // leading + operands + trailing: the child's argument list (without argv[0]).
  std::vector<std::string> arguments(const std::vector<std::string>& operands) const;
};

// What the elevation tool's single operand is.
enum class ElevationForm {
  appleScriptStatement,  // osascript -e "do shell script … with administrator privileges"
  shellScript,           // the script itself, e.g. pkexec /bin/sh -c SCRIPT
};

struct ElevationTool {
  ToolCommand command;
  ElevationForm form = ElevationForm::shellScript;
  // The status by which the tool says the user dismissed its password prompt, if it has one.
  std::optional<int> dismissedStatus;
};

// Every system tool the installer runs, in one place. The built-in table holds the macOS
// tools on macOS and their stand-ins elsewhere; tests swap in fakes with ScopedToolTable.
struct ToolTable {
  ToolCommand tar;              // + archive, "-C", folder: unpacks, never as the archive's owners
  ToolCommand tarStream;        // + "-C", folder: the same, the .tar.xz read from standard input
  ToolCommand codesign;         // + bundle: status 0 when the signature verifies
  ToolCommand copy;             // + source, destination: a full copy of a bundle
  ToolCommand makeFolder;       // + path: with its parents (administrator script only)
  ToolCommand remove;           // + path: recursive, forced (administrator script only)
  ToolCommand rename;           // + from, to (administrator script only)
  ToolCommand stripQuarantine;  // + bundle: drops the quarantine attribute recursively
  ElevationTool elevation;
  std::string quarantineAttribute;  // the extended attribute's name on this platform
};

// The table this platform ships with.
const ToolTable& systemToolTable();

// The table in force. Callers keep the returned snapshot for the whole of one operation.
std::shared_ptr<const ToolTable> toolTable();

// Puts another table in force until destroyed, then restores the one it replaced.
class ScopedToolTable {
 public:
  explicit ScopedToolTable(ToolTable replacement);
  ~ScopedToolTable();
  ScopedToolTable(const ScopedToolTable&) = delete;
  ScopedToolTable& operator=(const ScopedToolTable&) = delete;

 private:
  std::shared_ptr<const ToolTable> previous_;
};

}  // namespace velmora
