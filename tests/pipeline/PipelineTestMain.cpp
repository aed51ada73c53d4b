#include <gtest/gtest.h>

#include <cstdlib>

#include "pipeline/InstallWorld.h"

// Every run of this program asks the program's own release service; the service hosts are read
// once per process.
int main(int argc, char** argv) {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
  ::setenv("VELMORA_SERVICE_HOSTS", velmora::testing::releaseService().base().c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
