/*
 * Creates a libcurl share that holds the connection cache, and frees it again.
 */
#include "platform/ConnectionShare.h"

#include <curl/curl.h>

#include "platform/CurlGlobal.h"

namespace velmora::http {

ConnectionShare::ConnectionShare() {
  ensureCurlGlobalInit();
  CURLSH* share = curl_share_init();
  if (!share) return;
  // A share that would not pool connections is dropped, leaving the handle null.
  if (curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK) {
    curl_share_cleanup(share);
    return;
  }
  share_ = share;
}

ConnectionShare::~ConnectionShare() {
  if (share_) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

}  // namespace velmora::http
