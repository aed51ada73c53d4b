#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstdlib>

#include "PrivateMounts.h"
#include "support/PrivateSettingsFolder.h"

// The fault matrix's programs: a mount namespace of their own (entered before any thread
// exists, so that every thread and child shares it), and an application object with isolated
// settings for the model.
int main(int argc, char** argv) {
  velmora::testing::enterPrivateMountNamespace();
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
  const velmora::testing::PrivateSettingsFolder settings;
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
