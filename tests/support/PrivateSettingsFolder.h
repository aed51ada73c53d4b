#pragma once

#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace velmora::testing {

// What a test program saves as the user's settings (the chosen language) goes to a folder of
// its own, gone when the program ends: test programs run side by side, and a shared settings
// file lets one program's choice of language reach another's window. Made before the
// application object, which reads the location once.
class PrivateSettingsFolder {
 public:
  PrivateSettingsFolder();

 private:
  TempDir folder_;
  ScopedEnvironment config_;
};

}  // namespace velmora::testing
