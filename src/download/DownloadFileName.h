#pragma once

#include <string>

#include "platform/Url.h"

namespace velmora {

// Used when the URL's last path component could name something other than a plain file in
// the download folder. Every package is a ".tar.xz", so the name still says what it holds.
inline constexpr const char* kFallbackDownloadName = "package.tar.xz";

// The name under which the package at `url` is saved: the URL's last path component
// (percent-decoded), unless it is empty, "." or "..", or holds "/" or NUL, any of which could
// point outside the download folder or at the folder itself.
std::string downloadFileName(const HttpUrl& url);

}  // namespace velmora
