#pragma once

#include <functional>

// SIGINT and SIGTERM (Ctrl-C in a terminal, a polite kill) turned into an orderly cancel.
namespace velmora::TerminationSignals {

// From now on the first SIGINT or SIGTERM calls `onSignal` with its number, on a thread of
// its own (never inside the signal handler); a second one ends the process at once with
// status 128 + its number. Signal masks are left alone, so child processes are unaffected.
// Call once, early.
void watch(std::function<void(int signal)> onSignal);

// "SIGINT", "SIGTERM".
const char* signalName(int signal);

}  // namespace velmora::TerminationSignals
