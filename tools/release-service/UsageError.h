#pragma once

#include <stdexcept>

namespace velmora::devservice {

// A command line the service does not understand; the text says which part and why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace velmora::devservice
