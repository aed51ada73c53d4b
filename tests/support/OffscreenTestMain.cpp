// Entry point of the test programs that build widgets. Qt draws on its offscreen platform;
// user settings go to a folder of this program's own; there is no desktop session, so nothing can
// open a real file manager; and the release service is one on 127.0.0.1 whose package routes
// answer 404, so that any install run a test starts ends quickly and never leaves this machine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>

#include "model/LanguagePreference.h"
#include "support/LocalHttpServer.h"
#include "support/PrivateSettingsFolder.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  const velmora::testing::PrivateSettingsFolder settings;
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);

  velmora::testing::LocalHttpServer service;
  service.route("/device/v1/releases/latest",
                {.body = R"({"succeed": true, "result": {"latestVersion": "2.0.33", "downloadUrl": ")" +
                         service.url("/missing/Velmora-2.0.33.tar.xz") + R"(", "fileSize": 1000}})",
                 .contentType = "application/json"});
  qputenv("VELMORA_SERVICE_HOSTS", QByteArray::fromStdString(service.base()));
  for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) qunsetenv(proxy);
  QSettings(QSettings::NativeFormat, QSettings::UserScope, "Velmora", "Installer")
      .remove(velmora::LanguagePreference::kSettingsKey);

  return RUN_ALL_TESTS();
}
