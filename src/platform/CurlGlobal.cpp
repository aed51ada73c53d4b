#include "platform/CurlGlobal.h"

#include <curl/curl.h>

namespace velmora {

void ensureCurlGlobalInit() {
  static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK; }();
  (void)initialised;
}

}  // namespace velmora
