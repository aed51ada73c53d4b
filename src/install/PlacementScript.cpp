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

// Hidden copies an earlier placement left beside the destination, named one by one: the
// installer decided which are stale while it holds the folder's placement lock.
std::string sweepStep(const ToolTable& tools, const std::vector<std::filesystem::path>& stale) {
  std::string step = "{ true";
  for (const auto& path : stale) step += "; " + commandLine(tools.remove, {path.string()}) + " || true";
  return step + "; }";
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

std::string placementScript(const ToolTable& tools, const StagedPlacement& placement,
                            const std::vector<std::filesystem::path>& stale,
                            const std::filesystem::path& startMark) {
  const std::string source = placement.source.string();
  const std::string staging = placement.staging.string();
  const std::string destination = placement.destination.string();
  const std::string previous = placement.previous.string();
  const std::string abandon = commandLine(tools.remove, {staging}) + "; exit 1;";

  std::vector<std::string> steps;
  if (!startMark.empty()) steps.push_back("{ : > " + shellQuoted(startMark.string()) + " || true; }");
  const std::vector<std::string> placing = {
      // A target folder that does not exist yet is made, as ditto would.
      commandLine(tools.makeFolder, {placement.destination.parent_path().string()}),
      sweepStep(tools, stale),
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
  steps.insert(steps.end(), placing.begin(), placing.end());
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
