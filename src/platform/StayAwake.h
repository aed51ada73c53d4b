#pragma once

#include <string>

#include "platform/OwnedDescriptor.h"

namespace velmora {

// Keeps the computer from idle sleep for as long as it lives: on macOS a power assertion
// against idle system sleep, on Linux logind's idle inhibitor ("idle", mode "block"), asked for
// over D-Bus and held as the descriptor logind hands back, which releases it when closed.
// Where neither is there (no bus, no logind, a refusal) nothing is held and nothing fails:
// staying awake is a courtesy, never a reason to stop. The descriptor closes on exec, so no
// child process keeps the computer awake after the holder has gone.
class StayAwake {
 public:
  // `busAddress`: the D-Bus bus to ask instead of the system's (and then the session's).
  explicit StayAwake(const std::string& reason, const std::string& busAddress = {});
  ~StayAwake();
  StayAwake(const StayAwake&) = delete;
  StayAwake& operator=(const StayAwake&) = delete;

  // The system granted it and it has not been released.
  bool holding() const;
  // Lets the computer sleep again; the destructor does it otherwise.
  void release();

 private:
  OwnedDescriptor inhibitor_;   // Linux
  unsigned int assertion_ = 0;  // macOS: the assertion's id, 0 = none
};

}  // namespace velmora
