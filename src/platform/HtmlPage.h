#pragma once

#include <string_view>

#include "platform/Http.h"

namespace velmora::http {

// An answer that stands for a sign-in page: 511, or a successful answer declared as HTML.
bool isSignInAnswer(const ResponseHead& head);

// Bytes that begin an HTML page (a package or JSON never does), after any white space and
// byte-order mark.
bool looksLikeHtml(std::string_view firstBytes);

}  // namespace velmora::http
