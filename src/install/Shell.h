#pragma once

// stdout and stderr are also <cstdio>'s macros (some C libraries rename them); including it
// here makes every user of Output see the member names the same way.
#include <cstdio>
#include <string>
#include <vector>

namespace velmora::Shell {

// What one tool run left behind.
struct Output {
  // The exit code of a normal exit. For a child killed by a signal, the signal's number
  // (as NSTask's terminationStatus reports it): always non-zero.
  int status = 0;
  std::string stdout;  // UTF-8; empty when the bytes were not valid UTF-8
  std::string stderr;  // likewise

  bool operator==(const Output&) const = default;
};

// Runs the executable at `path` (no PATH search, no shell) with `args` as separate arguments,
// and blocks until it has ended and both of its output streams are read to their end. The
// child inherits standard input, environment and working directory. Both streams are drained
// while the child runs, so a chatty child never blocks on a full pipe. A non-zero status is
// not a failure; a child that cannot be started throws std::system_error with the start error.
//
// `timeout` is accepted for the callers' sake but not enforced: the call waits for the child's
// end however long it takes. The administrator prompt must stay open as long as the user
// needs, and every caller relies on the tool's complete result rather than a cut-off one.
Output run(const std::string& path, const std::vector<std::string>& args, double timeout);

}  // namespace velmora::Shell
