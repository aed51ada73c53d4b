#pragma once

#include <sys/types.h>

// Tools never outlive the installer. Every tool leads a process group of its own; while it
// runs, its group is known here, and a small guardian process (started on first use, outside
// the installer's own group and session) ends every such group with SIGKILL the moment the
// installer is gone, however it went: a normal exit, a second Ctrl-C, a crash or kill -9. The
// guardian learns of the installer's end from a socket whose other end only the installer
// holds. A tool that became root cannot be ended this way, and is not meant to be.
namespace velmora::ToolGuardian {

// The tool whose group is `group` has started.
void adopt(pid_t group);

// The tool of `group` has ended and been reaped: its number may be someone else's soon.
void release(pid_t group);

// Ends every group that is known to run, at once, from any thread (the signal watcher calls it
// before ending the process on a second signal). Takes no lock and allocates nothing.
void killAll();

}  // namespace velmora::ToolGuardian
