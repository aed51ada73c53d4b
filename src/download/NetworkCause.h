#pragma once

#include <string>

#include "download/DownloadError.h"
#include "platform/HtmlPage.h"
#include "platform/Http.h"

namespace velmora {

// A certificate that did not verify, as the error the user reads: an untrusted issuer, or a
// certificate outside its dates, which is the clock's fault when a server's Date says the
// clock is more than a day off.
DownloadError certificateError(const std::string& host, const http::CertificateFailure& failure);

}  // namespace velmora
