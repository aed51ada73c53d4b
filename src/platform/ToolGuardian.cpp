#include "platform/ToolGuardian.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace velmora::ToolGuardian {
namespace {

// More tools than this at once never run: tar, its decompressor and one other tool at most.
constexpr std::size_t kSlots = 64;
std::array<std::atomic<pid_t>, kSlots> running{};

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;  // SO_NOSIGPIPE is set on the socket instead
#endif

// One record: the group, positive when it starts, negative when it has ended.
struct Record {
  std::int32_t group;
};

int guardianSocket = -1;

// The guardian's whole life, in the forked child of a process that has other threads: only
// calls that are safe there (no allocation, no locks), until it ends with _exit.
[[noreturn]] void guard(int socket) {
  // Whatever the installer had open stays the installer's: a pipe held here would keep a tool
  // from ever seeing its end of input.
#ifdef SYS_close_range
  if (socket > STDERR_FILENO + 1) ::syscall(SYS_close_range, STDERR_FILENO + 1, socket - 1, 0);
  ::syscall(SYS_close_range, socket + 1, ~0U, 0);
#else
  const long last = ::sysconf(_SC_OPEN_MAX);
  for (long fd = STDERR_FILENO + 1; fd < (last > 0 ? last : 65536); ++fd) {
    if (fd != socket) ::close(static_cast<int>(fd));
  }
#endif
  const int devnull = ::open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(devnull, STDOUT_FILENO);
    ::dup2(devnull, STDERR_FILENO);
    if (devnull > STDERR_FILENO) ::close(devnull);
  }
  // Out of the terminal's reach: a Ctrl-C meant for the installer must not end its guardian.
  ::setsid();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::sigaction(signal, &ignore, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  pid_t groups[kSlots] = {};
  for (;;) {
    Record record{};
    const ssize_t n = ::recv(socket, &record, sizeof record, MSG_WAITALL);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof record)) break;  // the installer is gone
    if (record.group > 0) {
      for (pid_t& slot : groups) {
        if (slot == 0) {
          slot = record.group;
          break;
        }
      }
    } else {
      for (pid_t& slot : groups) {
        if (slot == -record.group) slot = 0;
      }
    }
  }
  for (const pid_t group : groups) {
    if (group > 0) ::kill(-group, SIGKILL);
  }
  ::_exit(0);
}

// Forks the guardian twice removed, so that it is nobody's child here (no zombie, and a test
// that counts this process's children does not count it).
void start() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return;
  ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
#ifdef SO_NOSIGPIPE
  const int on = 1;
  ::setsockopt(ends[0], SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  const pid_t middle = ::fork();
  if (middle < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return;
  }
  if (middle == 0) {
    if (::fork() == 0) guard(ends[1]);
    ::_exit(0);
  }
  ::close(ends[1]);
  int ignored = 0;
  while (::waitpid(middle, &ignored, 0) < 0 && errno == EINTR) {
  }
  guardianSocket = ends[0];
}

void tell(std::int32_t group) {
  static std::once_flag started;
  std::call_once(started, start);
  if (guardianSocket < 0) return;
  const Record record{group};
  // A guardian that is gone is no reason to stop a tool from running.
  while (::send(guardianSocket, &record, sizeof record, kSendFlags) < 0 && errno == EINTR) {
  }
}

}  // namespace

void adopt(pid_t group) {
  for (auto& slot : running) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, group)) break;
  }
  tell(group);
}

void release(pid_t group) {
  for (auto& slot : running) {
    pid_t expected = group;
    if (slot.compare_exchange_strong(expected, 0)) break;
  }
  tell(-group);
}

void killAll() {
  for (const auto& slot : running) {
    if (const pid_t group = slot.load(); group > 0) ::kill(-group, SIGKILL);
  }
}

}  // namespace velmora::ToolGuardian
