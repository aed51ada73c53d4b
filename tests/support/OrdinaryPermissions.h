#pragma once

#include <string>

namespace velmora::testing {

// While it lives, permission bits bind this thread as they bind an ordinary user: for root the
// thread gives up the capabilities that override them (reading, writing and searching any
// file, acting as any file's owner) and takes them back when destroyed. Processes it starts
// meanwhile get root's usual rights again. For another user it changes nothing.
class OrdinaryPermissions {
 public:
  OrdinaryPermissions();
  ~OrdinaryPermissions();
  OrdinaryPermissions(const OrdinaryPermissions&) = delete;
  OrdinaryPermissions& operator=(const OrdinaryPermissions&) = delete;

  bool ready() const { return reason_.empty(); }
  const std::string& reason() const { return reason_; }

 private:
  bool dropped_ = false;
  unsigned saved_[2] = {0, 0};
  std::string reason_;
};

}  // namespace velmora::testing
