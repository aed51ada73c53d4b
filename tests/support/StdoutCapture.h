#pragma once

#include <string>

#include "support/TempDir.h"

namespace velmora::testing {

// Points the standard output descriptor at a file of its own while it is alive, so that
// tests can read what code in this process writes there (the trace log writes through the
// descriptor, not through a stream).
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Gives the standard output back and returns everything written while captured.
  std::string stop();

 private:
  TempDir dir_;
  int saved_ = -1;
};

}  // namespace velmora::testing
