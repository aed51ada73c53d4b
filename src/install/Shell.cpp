/*
 * Starts a tool with posix_spawn, collects what it writes through two pipes, and returns both
 * texts with its status. run opens the pipes, SpawnSetup connects their write ends to the child,
 * drain reads until both streams end, and waitForExit then reaps the child. Reading has to come
 * before waiting: a child blocked on a full pipe would never exit.
 */
#include "install/Shell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "l10n/UnicodeText.h"

extern char** environ;

namespace velmora::Shell {
namespace {

// Call it directly after the failing call, before anything else can change errno.
[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Owns one descriptor.
class Descriptor {
 public:
  Descriptor() = default;
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  // Closes the descriptor held so far, then takes over `fd`; -1 leaves the object empty.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Both ends close on exec, so concurrent runs never leak a pipe into each other's children.
struct Pipe {
  Descriptor read;
  Descriptor write;
};

void openPipe(Pipe& pipe) {
  int fds[2];
#ifdef __APPLE__
  // No pipe2 here; POSIX_SPAWN_CLOEXEC_DEFAULT keeps these out of other children instead.
  if (::pipe(fds) != 0) throwErrno("pipe");
#else
  // The flag is set as the pipe is created, so another thread's spawn cannot slip in between and
  // inherit it.
  if (::pipe2(fds, O_CLOEXEC) != 0) throwErrno("pipe");
#endif
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
}

// Holds the spawn settings for one child. The pipes are recorded by descriptor number, so they
// must stay open until posix_spawn has run.
class SpawnSetup {
 public:
  SpawnSetup(const Pipe& out, const Pipe& err) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    // The duplicates on 1 and 2 do not carry close-on-exec, so they survive into the tool while
    // the pipe's own descriptors close.
    posix_spawn_file_actions_adddup2(&actions_, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions_, err.write.get(), STDERR_FILENO);
    // The child starts with no blocked signals and SIGPIPE at its default, whatever the
    // calling thread had set up.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    // The mask and default set above take effect only with these flags.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef __APPLE__
    // CLOEXEC_DEFAULT closes every descriptor that no file action names, so standard input has to
    // be listed to be inherited.
    posix_spawn_file_actions_addinherit_np(&actions_, STDIN_FILENO);
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
    posix_spawnattr_setflags(&attributes_, flags);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// Reads both pipes as data arrives until each reports its end.
void drain(Pipe& out, Pipe& err, std::string& outBytes, std::string& errBytes) {
  std::array<pollfd, 2> watched{{{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&outBytes, &errBytes};
  std::array<char, 65536> buffer;
  int open = 2;
  while (open > 0) {
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throwErrno("poll");
    }
    for (std::size_t i = 0; i < watched.size(); ++i) {
      // Any event leads to a read, a bare hang-up included, because only read returning 0 shows
      // the end of the stream.
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      const ssize_t n = ::read(watched[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // Reached at the end of the stream or on a lasting read error, which keeps the bytes read
        // so far. After EINTR or EAGAIN the stream stays watched and is tried again.
        watched[i].fd = -1;  // poll skips negative descriptors
        --open;
      }
    }
  }
  out.read.reset();
  err.read.reset();
}

int waitForExit(pid_t pid) {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) throwErrno("waitpid");
  }
  // Exit code 3 gives 3 and death by SIGKILL gives 9, so a status of 9 alone does not tell a
  // signal from an exit code.
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return WTERMSIG(raw);
  return raw;
}

std::string decoded(std::string bytes) { return isValidUtf8(bytes) ? std::move(bytes) : ""; }

}  // namespace

Output run(const std::string& path, const std::vector<std::string>& args, double /*timeout*/) {
  Pipe out, err;
  openPipe(out);
  openPipe(err);

  // The list is completed before pointers into it are taken, since growing it could move the
  // strings. By convention argv[0] is the path itself.
  std::vector<std::string> argStrings{path};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  {
    const SpawnSetup setup(out, err);
    const int rc = ::posix_spawn(&pid, path.c_str(), setup.actions(), setup.attributes(),
                                 argv.data(), environ);
    // posix_spawn returns its error number instead of setting errno. No child exists then, and the
    // pipes close as the stack unwinds.
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + path);
  }
  // Only the child may hold the write ends now, so each pipe ends when the child closes it.
  out.write.reset();
  err.write.reset();

  std::string outBytes, errBytes;
  try {
    drain(out, err, outBytes, errBytes);
  } catch (...) {
    waitForExit(pid);
    throw;
  }
  const int status = waitForExit(pid);
  return Output{status, decoded(std::move(outBytes)), decoded(std::move(errBytes))};
}

}  // namespace velmora::Shell
