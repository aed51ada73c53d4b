#pragma once

#include <functional>

// SIGINT, SIGTERM and SIGHUP (Ctrl-C in a terminal, a polite kill, a closed terminal) turned
// into an orderly cancel.
namespace velmora::TerminationSignals {

// From now on the first SIGINT, SIGTERM or SIGHUP calls `onSignal` with its number, on a thread
// of its own (never inside the signal handler); a second one ends every tool's process group
// and then the process at once, with status 128 + its number. Signal masks are left alone, so
// child processes are unaffected.
// Call once, early.
void watch(std::function<void(int signal)> onSignal);

// "SIGINT", "SIGTERM", "SIGHUP".
const char* signalName(int signal);

}  // namespace velmora::TerminationSignals
