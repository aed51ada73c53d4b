/*
 * Drops root's file-overriding capabilities from the calling thread and restores them at the end
 * of the scope, so both ends must run on the same thread.
 */
#include "support/OrdinaryPermissions.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::testing {
namespace {

// These are bits 1, 2 and 3, so the mask is 14 and only the first of the two 32-bit words needs
// changing.
constexpr unsigned kOverrides =
    (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

bool capabilities(__user_cap_data_struct (&data)[2], bool set) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};  // 0: this thread
  return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

}  // namespace

OrdinaryPermissions::OrdinaryPermissions() {
  if (::geteuid() != 0) return;
  __user_cap_data_struct data[2]{};
  if (!capabilities(data, false)) {
    reason_ = std::string("cannot read this thread's capabilities: ") + std::strerror(errno);
    return;
  }
  saved_[0] = data[0].effective;
  saved_[1] = data[1].effective;
  // Only the effective set shrinks; the permitted set keeps the bits, which is what allows the
  // destructor to raise them again.
  data[0].effective &= ~kOverrides;
  if (!capabilities(data, true)) {
    reason_ = std::string("cannot give up file capabilities: ") + std::strerror(errno);
    return;
  }
  dropped_ = true;
}

OrdinaryPermissions::~OrdinaryPermissions() {
  if (!dropped_) return;
  __user_cap_data_struct data[2]{};
  if (!capabilities(data, false)) return;
  data[0].effective = saved_[0];
  data[1].effective = saved_[1];
  capabilities(data, true);
}

}  // namespace velmora::testing
