#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

#include "pipeline/InstallWorld.h"
#include "support/PrivateSettingsFolder.h"

// Real install runs in a real window on the offscreen platform, against this program's release
// service; the settings they write go to a folder of this program's own.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
  // No desktop session: the file manager is not reachable over D-Bus.
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const velmora::testing::PrivateSettingsFolder settings;
  QApplication app(argc, argv);
  ::setenv("VELMORA_SERVICE_HOSTS", velmora::testing::releaseService().base().c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
