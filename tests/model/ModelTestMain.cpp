#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

#include "ModelTestSupport.h"
#include "support/PrivateSettingsFolder.h"

// The model needs an application object and its event loop (one of widgets: the delegate's tests
// share this main); the settings it writes go to a folder of this program's own.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
  const velmora::testing::PrivateSettingsFolder settings;
  QApplication app(argc, argv);
  ::setenv("VELMORA_SERVICE_HOSTS", velmora::testing::releaseService().base().c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
