#pragma once

// stdout and stderr are also <cstdio>'s macros (some C libraries rename them); including it
// here makes every user of Output see the member names the same way.
#include <cstdio>
#include <stdexcept>
#include <functional>
#include <string>
#include <vector>

#include "platform/StopToken.h"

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

// A run that ended before its tool did because the time limit passed. The tool and
// everything it started have been ended by then. (A stop request ends a run with Cancelled.)
class TimedOut : public std::runtime_error {
 public:
  explicit TimedOut(const std::string& tool);
};

// "NAME=value" entries.
using Environment = std::vector<std::string>;

// The environment every tool starts with: PATH=/usr/bin:/bin:/usr/sbin:/sbin and
// LC_ALL=C.UTF-8 (en_US.UTF-8 on macOS, which has no C.UTF-8), plus each variable named in `passed` that the installer itself has. Nothing
// else is inherited, so variables such as TAR_OPTIONS, XZ_OPT or POSIXLY_CORRECT cannot change
// what a tool does.
Environment toolEnvironment(const std::vector<std::string>& passed = {});

// Runs the executable at `path` (no PATH search, no shell) with `args` as separate arguments
// in toolEnvironment(), and blocks until it has ended. The child inherits standard input and
// the working directory, and no other descriptor than its two output pipes. Both streams are
// drained while the child runs, so a chatty child never blocks on a full pipe. A non-zero
// status is not a failure; a child that cannot be started throws std::system_error with the
// start error.
//
// The child leads a process group of its own. The run ends when the child does: whatever it
// wrote by then is the output, and anything it left running in its group (a grandchild
// holding the pipes open) is killed. `timeout` in seconds limits the run; zero, a negative
// value, infinity or NaN mean no limit. When the limit passes or `stop` is triggered, the
// group gets SIGTERM, SIGKILL after a short grace, the child is reaped and TimedOut or
// Cancelled is thrown; a stop requested before the call throws Cancelled at once, starting
// nothing. A group member this user may not signal (a tool that became root) is waited for,
// and a child that then ends by itself with status 0 has done its work: its output is
// returned, stop or not.
Output run(const std::string& path, const std::vector<std::string>& args, double timeout,
           stop_token stop = {});

// The same with an environment of the caller's choice, optionally with `input` (a descriptor
// the caller keeps and closes) as the child's standard input instead of the installer's own,
// and optionally with `interruptible`: asked when the stop comes, and when it says no the tool
// is not signalled but waited for (the administrator's script, once the password has been
// given, runs as root and must not lose the one who waits for its result).
Output run(const std::string& path, const std::vector<std::string>& args,
           const Environment& environment, double timeout, stop_token stop = {},
           int input = -1, const std::function<bool()>& interruptible = {});

}  // namespace velmora::Shell
