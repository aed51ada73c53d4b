/*
 * Picks the package's file name, judging the component after percent-decoding, since "%2F" turns
 * into a slash only then.
 */
#include "download/DownloadFileName.h"

namespace velmora {

std::string downloadFileName(const HttpUrl& url) {
  const std::string name = lastPathComponent(url);
  const bool unsafe = name.empty() || name == "." || name == ".." ||
                      name.find('/') != std::string::npos || name.find('\0') != std::string::npos;
  return unsafe ? kFallbackDownloadName : name;
}

}  // namespace velmora
