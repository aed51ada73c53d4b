/*
 * Points descriptor 1 at a file in its own folder until stopped, so output that bypasses stdio is
 * caught too.
 */
#include "support/StdoutCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velmora::testing {

StdoutCapture::StdoutCapture() {
  // Text buffered earlier would otherwise land in the capture file.
  std::fflush(stdout);
  const int fd = ::open((dir_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create the capture file");
  saved_ = ::dup(STDOUT_FILENO);
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
}

StdoutCapture::~StdoutCapture() { stop(); }

std::string StdoutCapture::stop() {
  if (saved_ >= 0) {
    // Buffered text must reach the file before descriptor 1 is switched back.
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    // Makes a second stop(), such as the destructor's, only read the file again.
    saved_ = -1;
  }
  std::ifstream in(dir_ / "stdout", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace velmora::testing
