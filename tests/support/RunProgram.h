#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

class TempDir;

struct ProgramResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
  bool timedOut = false;            // killed by waitAtMost() when its limit passed
  long peakResidentKibibytes = 0;  // the most memory the program held at once
};

// Runs a program to its end with the given arguments (argv[0] excluded) and extra
// environment entries (a value of nothing removes the variable). Output goes through
// temporary files, so a chatty program never blocks.
ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::map<std::string, std::optional<std::string>>& env = {});

// A program started in the background, its output going to temporary files.
class StartedProgram {
 public:
  StartedProgram(const std::string& path, const std::vector<std::string>& args,
                 const std::map<std::string, std::optional<std::string>>& env = {});
  ~StartedProgram();  // kills the program if it still runs
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  std::string outSoFar() const;
  // Waits until the standard output holds `text`, at most `limit`; true when it does.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds limit) const;
  void sendSignal(int signal) const;
  ProgramResult wait();
  // Like wait(), but kills the program once `limit` has passed, so that a program that hangs
  // fails its test instead of holding it to the test runner's time-out.
  ProgramResult waitAtMost(std::chrono::milliseconds limit);
  int pid() const { return pid_; }

 private:
  std::unique_ptr<TempDir> dir_;
  int pid_ = -1;
  bool reaped_ = false;
};

// The installer binary built with the tests.
inline std::string installerExe() { return VELMORA_INSTALLER_EXE; }

// Splits text into lines without their line feeds.
std::vector<std::string> splitLines(const std::string& text);

// Removes the "[1234.567] " trace prefix from a line; the line unchanged when it has none.
std::string withoutTimestamp(const std::string& line);

// True when the line starts with a well-formed "[ssss.mmm] " trace prefix.
bool hasTimestamp(const std::string& line);

}  // namespace velmora::testing
