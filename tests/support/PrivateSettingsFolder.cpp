#include "support/PrivateSettingsFolder.h"

namespace velmora::testing {

PrivateSettingsFolder::PrivateSettingsFolder() : config_("XDG_CONFIG_HOME", folder_.path().string()) {}

}  // namespace velmora::testing
