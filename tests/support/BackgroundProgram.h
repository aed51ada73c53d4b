#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace velmora::testing {

// A program started in the background, its standard output and error going to files that
// can be read while it runs. It is killed and reaped on destruction if still running.
class BackgroundProgram {
 public:
  // `env` as for runProgram: entries added, replaced or (with nothing) removed.
  BackgroundProgram(const std::string& path, const std::vector<std::string>& args,
                    const std::map<std::string, std::optional<std::string>>& env = {});
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  int pid() const { return pid_; }
  std::string out() const;
  std::string err() const;

  void signal(int number) const;
  // The exit status once the program has ended within `limit` (-1 when it ended by a
  // signal); nothing when it is still running then.
  std::optional<int> wait(std::chrono::milliseconds limit);
  // Waits for the end, however long it takes, and gives everything the program left.
  ProgramResult waitToEnd();
  // The same, but a program still running after `limit` is killed (and marked timedOut), so
  // that one that hangs fails its test instead of holding it to the test runner's time-out.
  ProgramResult waitAtMost(std::chrono::milliseconds limit);

 private:
  bool reap(int options);  // true once the program has ended and been reaped

  TempDir dir_;
  int pid_ = -1;
  std::optional<int> status_;
  long peakResidentKibibytes_ = 0;
};

}  // namespace velmora::testing
