#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// A route did not continue a partial package the way it was asked (a 200, a 416, a 206 that
// is not exactly the rest): nothing of its answer was kept, and the package starts over.
class ResumeRefused : public std::runtime_error {
 public:
  explicit ResumeRefused(const std::string& why) : std::runtime_error(why) {}
};

}  // namespace velmora
