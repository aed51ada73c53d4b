#include <QApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cstdlib>

#include "model/ModelTestSupport.h"

// The delegate's window needs an application object of widgets; the run talks to the test's own
// release service and writes its settings to the test location, never the user's own.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
  QStandardPaths::setTestModeEnabled(true);
  QApplication app(argc, argv);
  ::setenv("VELMORA_SERVICE_HOSTS", velmora::testing::releaseService().base().c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
