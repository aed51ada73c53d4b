#pragma once

namespace velmora {

// A new speed sample folded into the running estimate, the same way for one route and for
// several: it follows a change within a few reports without jumping at every one.
inline double smoothedSpeed(double estimate, double sample) {
  return estimate == 0 ? sample : 0.3 * sample + 0.7 * estimate;
}

}  // namespace velmora
