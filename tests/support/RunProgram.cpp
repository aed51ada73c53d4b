/*
 * Helpers for running programs and reading their traces: they merge the environment, run a program
 * through BackgroundProgram until it ends, and split or strip its output lines.
 */
#include "support/RunProgram.h"

#include <regex>
#include <sstream>

#include "support/BackgroundProgram.h"

extern char** environ;

namespace velmora::testing {
namespace {

const std::regex& timestampPattern() {
  // Built once, on first use, since compiling a regex is slow. It needs one to five digits, a
  // point, three digits and the space after the bracket.
  static const std::regex pattern(R"(^\[\d{1,5}\.\d{3}\] )");
  return pattern;
}

}  // namespace

std::vector<std::string> environmentWith(const std::map<std::string, std::optional<std::string>>& env) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    // Only the first "=" separates, so "A=b=c" is the variable A with the value "b=c".
    const auto eq = entry.find('=');
    merged[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
  }
  for (const auto& [name, value] : env) {
    if (value) merged[name] = *value;
    else merged.erase(name);
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : merged) entries.push_back(name + "=" + value);
  return entries;
}

ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::map<std::string, std::optional<std::string>>& env) {
  return BackgroundProgram(path, args, env).waitToEnd();
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final line feed adds no empty line: "a\n\nb\n" gives "a", "" and "b".
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string withoutTimestamp(const std::string& line) {
  return std::regex_replace(line, timestampPattern(), "", std::regex_constants::format_first_only);
}

bool hasTimestamp(const std::string& line) { return std::regex_search(line, timestampPattern()); }

}  // namespace velmora::testing
