#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

struct ProgramResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
  bool timedOut = false;            // killed because its time limit passed
  long peakResidentKibibytes = 0;  // the most memory the program held at once
};

// This process's environment with the given entries added or replaced (a value of nothing
// removes the variable), as "NAME=value" texts.
std::vector<std::string> environmentWith(const std::map<std::string, std::optional<std::string>>& env);

// Runs a program to its end with the given arguments (argv[0] excluded) and extra
// environment entries (a value of nothing removes the variable). Output goes through
// temporary files, so a chatty program never blocks.
ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::map<std::string, std::optional<std::string>>& env = {});

// The installer binary built with the tests.
inline std::string installerExe() { return VELMORA_INSTALLER_EXE; }

// Splits text into lines without their line feeds.
std::vector<std::string> splitLines(const std::string& text);

// Removes the "[1234.567] " trace prefix from a line; the line unchanged when it has none.
std::string withoutTimestamp(const std::string& line);

// True when the line starts with a well-formed "[ssss.mmm] " trace prefix.
bool hasTimestamp(const std::string& line);

}  // namespace velmora::testing
