#include "platform/Pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velmora {

void openPipe(Pipe& pipe) {
  int fds[2];
#ifdef __APPLE__
  // macOS has no pipe2: a child forked between these calls may inherit the ends, which only
  // delays its end-of-file; every child we start closes what it does not use.
  if (::pipe(fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
#endif
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
}

}  // namespace velmora
