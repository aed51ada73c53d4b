#pragma once

#include <stdexcept>

namespace velmora::releasesign {

// A command line the tool does not understand (status 2); the text says which part and why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An operation that could not be done, or a refusal (status 1).
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace velmora::releasesign
