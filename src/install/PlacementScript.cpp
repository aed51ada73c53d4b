#include "install/PlacementScript.h"

namespace velmora {
namespace {

std::string commandLine(const ToolCommand& tool, const std::vector<std::string>& operands) {
  std::string line = shellQuoted(tool.path);
  for (const auto& argument : tool.arguments(operands)) {
    line += ' ';
    line += shellQuoted(argument);
  }
  return line;
}

// The tool's command line around one operand the shell expands, e.g. "$stale".
std::string commandLineExpanding(const ToolCommand& tool, const std::string& operand) {
  std::string line = shellQuoted(tool.path);
  for (const auto& argument : tool.leading) line += ' ' + shellQuoted(argument);
  line += ' ' + operand;
  for (const auto& argument : tool.trailing) line += ' ' + shellQuoted(argument);
  return line;
}

// Hidden copies an earlier placement left beside the destination: the quoted prefix is taken
// literally, only the trailing ?* (at least one more character) is a pattern. A name that matched
// nothing stays as the pattern itself and fails the existence test.
std::string sweepStep(const ToolTable& tools, const StagedPlacement& placement) {
  const auto folder = placement.destination.parent_path();
  const std::string name = placement.destination.filename().string();
  return "{ for stale in " + shellQuoted((folder / ("." + name + ".incoming-")).string()) + "?* " +
         shellQuoted((folder / ("." + name + ".previous-")).string()) +
         "?*; do if [ -e \"$stale\" ] || [ -h \"$stale\" ]; then " +
         commandLineExpanding(tools.remove, "\"$stale\"") + " || true; fi; done; }";
}

std::string existsTest(const std::string& path) {
  return "[ -e " + shellQuoted(path) + " ] || [ -h " + shellQuoted(path) + " ]";
}

std::string replaceAll(std::string_view text, char from, std::string_view to) {
  std::string result;
  for (const char c : text) {
    if (c == from)
      result += to;
    else
      result += c;
  }
  return result;
}

}  // namespace

std::string shellQuoted(std::string_view word) {
  // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) about "'" + string.
  std::string quoted(1, '\'');
  quoted += replaceAll(word, '\'', "'\\''");
  quoted += '\'';
  return quoted;
}

std::string placementScript(const ToolTable& tools, const StagedPlacement& placement) {
  const std::string source = placement.source.string();
  const std::string staging = placement.staging.string();
  const std::string destination = placement.destination.string();
  const std::string previous = placement.previous.string();
  const std::string abandon = commandLine(tools.remove, {staging}) + "; exit 1;";

  const std::vector<std::string> steps = {
      // A target folder that does not exist yet is made, as ditto would.
      commandLine(tools.makeFolder, {placement.destination.parent_path().string()}),
      sweepStep(tools, placement),
      commandLine(tools.copy, {source, staging}) + " || { " + abandon + " }",
      "if " + existsTest(destination) + "; then " +
          commandLine(tools.rename, {destination, previous}) + " || { " + abandon + " }; fi",
      "{ " + commandLine(tools.rename, {staging, destination}) + " || { if " +
          existsTest(previous) + "; then " + commandLine(tools.rename, {previous, destination}) +
          "; fi; " + abandon + " }; }",
      // The new copy is in place: a leftover of the old one does not undo that.
      "{ " + commandLine(tools.remove, {previous}) + " || true; }",
      "{ " + commandLine(tools.stripQuarantine, {destination}) + " 2>/dev/null || true; }",
  };
  std::string script;
  for (const auto& step : steps) {
    if (!script.empty()) script += " && ";
    script += step;
  }
  return script;
}

std::string appleScriptStatement(std::string_view script) {
  const std::string escaped = replaceAll(replaceAll(script, '\\', "\\\\"), '"', "\\\"");
  return "do shell script \"" + escaped + "\" with administrator privileges";
}

}  // namespace velmora
