#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/BackgroundProgram.h"

namespace velmora::testing {

// A private D-Bus bus of its own (a dbus-daemon the test starts and ends) with a stand-in for
// logind on it (tests/support/fake-logind.py), which reports every Inhibit it answered and
// every inhibitor let go of again.
class FakeLogind {
 public:
  enum class Answer { grant, refuse, absent };  // absent: the bus has no logind at all

  explicit FakeLogind(Answer answer = Answer::grant);
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  const std::string& address() const { return address_; }
  // What the stand-in reported so far ("inhibit 1 idle|…|…|block", "released 1"), "ready" aside.
  std::vector<std::string> reports() const;
  // Waits until `line` has been reported; false when it was not within the generous limit.
  bool waitFor(const std::string& line) const;

 private:
  std::unique_ptr<BackgroundProgram> daemon_;
  std::string address_;
  std::unique_ptr<BackgroundProgram> logind_;
};

}  // namespace velmora::testing
