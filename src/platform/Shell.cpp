#include "platform/Shell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#ifdef __APPLE__
#include <sys/event.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "platform/Cancelled.h"
#include "platform/OwnedDescriptor.h"
#include "platform/Pipe.h"
#include "platform/StopToken.h"
#include "platform/ToolGuardian.h"
#include "platform/UnicodeText.h"

// Every descriptor above stderr must stay out of the child. macOS closes them with
// POSIX_SPAWN_CLOEXEC_DEFAULT, glibc 2.34 and later with a close-from spawn action; elsewhere
// the child is forked by hand and closes them itself.
#if !defined(__APPLE__) && \
    !(defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34)))
#define VELMORA_SPAWN_BY_FORK 1
#endif

namespace velmora::Shell {
namespace {

using Clock = std::chrono::steady_clock;

// How long a tool's group has to end after SIGTERM before SIGKILL follows.
constexpr auto kTerminationGrace = std::chrono::seconds(2);
// How often the child is looked at where no descriptor reports its end.
constexpr int kCheckIntervalMs = 50;
// A limit longer than this is waited for as no limit (about 31 years).
constexpr double kLongestLimit = 1e9;

// Reset in the child: the installer may ignore or catch these, a tool must not.
constexpr int kDefaultSignals[] = {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD};

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

#ifndef VELMORA_SPAWN_BY_FORK

class SpawnSetup {
 public:
  SpawnSetup(int in, int out, int err) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    if (in >= 0) posix_spawn_file_actions_adddup2(&actions_, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions_, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions_, err, STDERR_FILENO);
    // The child starts with no blocked signals and the usual dispositions, whatever the
    // calling thread had set up, and leads a process group of its own.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int signal : kDefaultSignals) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    posix_spawnattr_setpgroup(&attributes_, 0);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
#ifdef __APPLE__
    if (in < 0) posix_spawn_file_actions_addinherit_np(&actions_, STDIN_FILENO);
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#else
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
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

pid_t spawnChild(const std::string& path, char* const* argv, char* const* envp, int in, int out,
                 int err) {
  const SpawnSetup setup(in, out, err);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), setup.actions(), setup.attributes(), argv, envp);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + path);
  return pid;
}

#else

// Only async-signal-safe calls between fork and exec: the parent may have other threads.
[[noreturn]] void execInChild(const char* path, char* const* argv, char* const* envp, int in,
                              int out, int err, int report) {
  ::setpgid(0, 0);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (const int signal : kDefaultSignals) ::sigaction(signal, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if ((in < 0 || ::dup2(in, STDIN_FILENO) >= 0) && ::dup2(out, STDOUT_FILENO) >= 0 &&
      ::dup2(err, STDERR_FILENO) >= 0) {
    if (out == STDOUT_FILENO) ::fcntl(out, F_SETFD, 0);
    if (err == STDERR_FILENO) ::fcntl(err, F_SETFD, 0);
    // The report pipe closes itself on exec; everything else above stderr is closed now.
    bool closed = false;
#ifdef SYS_close_range
    closed = (report <= STDERR_FILENO + 1 ||
              ::syscall(SYS_close_range, STDERR_FILENO + 1, report - 1, 0) == 0) &&
             ::syscall(SYS_close_range, report + 1, ~0U, 0) == 0;
#endif
    if (!closed) {
      const long last = ::sysconf(_SC_OPEN_MAX);
      for (long fd = STDERR_FILENO + 1; fd < (last > 0 ? last : 65536); ++fd) {
        if (fd != report) ::close(static_cast<int>(fd));
      }
    }
    ::execve(path, argv, envp);
  }
  const int error = errno;
  [[maybe_unused]] const auto written = ::write(report, &error, sizeof error);
  ::_exit(127);
}

pid_t spawnChild(const std::string& path, char* const* argv, char* const* envp, int in, int out,
                 int err) {
  Pipe report;
  openPipe(report);
  const pid_t pid = ::fork();
  if (pid < 0) throwErrno("cannot start " + path);
  if (pid == 0) execInChild(path.c_str(), argv, envp, in, out, err, report.write.get());
  ::setpgid(pid, pid);  // the child asks the same; whichever runs first wins the race
  report.write.reset();
  int error = 0;
  ssize_t n;
  while ((n = ::read(report.read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof error)) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    throw std::system_error(error, std::generic_category(), "cannot start " + path);
  }
  return pid;
}

#endif

// Knows when a child has ended without reaping it, so that its number stays taken until it is
// reaped: a process descriptor on Linux, a kqueue process-exit event on macOS, and waitid
// with WNOWAIT where neither is there.
class ProcessEnd {
 public:
  explicit ProcessEnd(pid_t pid) : pid_(pid) {
#if defined(__APPLE__)
    const int queue = ::kqueue();
    if (queue >= 0) {
      struct kevent change {};
      EV_SET(&change, static_cast<uintptr_t>(pid), EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
      if (::kevent(queue, &change, 1, nullptr, 0, nullptr) == 0) {
        fd_.reset(queue);
      } else {
        ::close(queue);
        ended_ = errno == ESRCH;  // it has ended already
      }
    }
#elif defined(__linux__) && defined(SYS_pidfd_open)
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) fd_.reset(static_cast<int>(fd));
#endif
  }

  // Becomes readable when the child ends; -1 where the system gives no such descriptor.
  int descriptor() const { return fd_.get(); }

  bool hasEnded() {
    if (ended_) return true;
#if defined(__APPLE__)
    if (fd_.get() >= 0) {
      struct kevent event {};
      const timespec now{0, 0};
      ended_ = ::kevent(fd_.get(), nullptr, 0, &event, 1, &now) > 0;
      return ended_;
    }
#endif
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
      if (errno != EINTR) return ended_ = true;  // nothing left to wait for
    }
    ended_ = info.si_pid == pid_;
    return ended_;
  }

  // Blocks until the child has ended; it stays unreaped.
  void wait() {
    if (ended_) return;
#if defined(__APPLE__)
    if (fd_.get() >= 0) {
      struct kevent event {};
      while (::kevent(fd_.get(), nullptr, 0, &event, 1, nullptr) < 0 && errno == EINTR) {
      }
      ended_ = true;
      return;
    }
#endif
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    ended_ = true;
  }

 private:
  pid_t pid_;
  OwnedDescriptor fd_;
  bool ended_ = false;
};

// The child, reaped exactly once. Until then it stays at least a zombie, which keeps its
// process ID and its group ID taken, so signalling the group never reaches a stranger.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid), end_(pid) { ToolGuardian::adopt(pid_); }
  ~Child() {
    if (!reaped_) {
      signalGroup(SIGKILL);
      reap();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Becomes readable when the child ends; -1 where the system has no such descriptor.
  int endDescriptor() const { return end_.descriptor(); }

  bool hasEnded() { return end_.hasEnded(); }

  void signalGroup(int signal) const { ::kill(-pid_, signal); }

  // The status as Output reports it; nothing when the child was reaped elsewhere.
  std::optional<int> reap() {
    const std::optional<int> raw = waitRaw();
    if (!raw) return std::nullopt;
    if (WIFEXITED(*raw)) return WEXITSTATUS(*raw);
    if (WIFSIGNALED(*raw)) return WTERMSIG(*raw);
    return *raw;
  }

  // The exit status when the child ended by exiting; nothing when a signal ended it.
  std::optional<int> reapExited() {
    const std::optional<int> raw = waitRaw();
    if (!raw || !WIFEXITED(*raw)) return std::nullopt;
    return WEXITSTATUS(*raw);
  }

 private:
  std::optional<int> waitRaw() {
    reaped_ = true;
    // The guardian lets go of the group while the child still holds its number (ended, not yet
    // reaped), so that it can never end a stranger's group by that number.
    end_.wait();
    ToolGuardian::release(pid_);
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0) {
      if (errno != EINTR) return std::nullopt;
    }
    return raw;
  }

  pid_t pid_;
  ProcessEnd end_;
  bool reaped_ = false;
};

// The two output pipes and what has come through them.
class Streams {
 public:
  Streams(int out, int err) : fds_{out, err} {}

  std::string out;
  std::string err;

  void watch(std::vector<pollfd>& watched) const {
    for (const int fd : fds_) {
      if (fd >= 0) watched.push_back({fd, POLLIN, 0});
    }
  }

  // Everything the pipes hold now, without waiting for more.
  void readAvailable() {
    std::array<std::string*, 2> sinks{&out, &err};
    for (std::size_t i = 0; i < fds_.size(); ++i) {
      while (fds_[i] >= 0) {
        const ssize_t n = ::read(fds_[i], buffer_.data(), buffer_.size());
        if (n > 0) {
          sinks[i]->append(buffer_.data(), static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else if (n < 0 && errno == EAGAIN) {
          break;
        } else {
          fds_[i] = -1;  // end of the stream, or a pipe that cannot be read any more
        }
      }
    }
  }

 private:
  std::array<int, 2> fds_;
  std::array<char, 65536> buffer_;
};

std::optional<Clock::time_point> deadlineAfter(double timeout) {
  if (!(timeout > 0) || timeout > kLongestLimit) return std::nullopt;  // also NaN, infinity
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
}

// Milliseconds until the deadline for poll(): -1 without one, never negative.
int millisecondsUntil(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Sleeps until output arrives, the child ends, `wake` is written to or the deadline passes.
void waitForActivity(const Streams& streams, const Child& child, int wake,
                     const std::optional<Clock::time_point>& deadline) {
  std::vector<pollfd> watched;
  streams.watch(watched);
  if (child.endDescriptor() >= 0) watched.push_back({child.endDescriptor(), POLLIN, 0});
  if (wake >= 0) watched.push_back({wake, POLLIN, 0});
  int wait = millisecondsUntil(deadline);
  if (child.endDescriptor() < 0 && (wait < 0 || wait > kCheckIntervalMs)) wait = kCheckIntervalMs;
  if (::poll(watched.data(), watched.size(), wait) < 0 && errno != EINTR) throwErrno("poll");
}

// Keeps reading (a child that reports on its way out must not block on a full pipe) until the
// child has ended or the deadline passed; true when it ended.
bool drainUntilEnded(Streams& streams, Child& child,
                     const std::optional<Clock::time_point>& deadline) {
  while (!child.hasEnded()) {
    if (deadline && Clock::now() >= *deadline) return false;
    waitForActivity(streams, child, -1, deadline);
    streams.readAvailable();
  }
  return true;
}

// The child's status as the child's own exit reports it, or nothing when a signal ended it.
std::optional<int> endGroup(Streams& streams, Child& child) {
  child.signalGroup(SIGTERM);
  drainUntilEnded(streams, child, Clock::now() + kTerminationGrace);
  child.signalGroup(SIGKILL);
  drainUntilEnded(streams, child, std::nullopt);
  return child.reapExited();
}

std::string decoded(std::string bytes) { return isValidUtf8(bytes) ? std::move(bytes) : ""; }

}  // namespace

TimedOut::TimedOut(const std::string& tool) : std::runtime_error(tool + ": time limit passed") {}

// The fixed locale of every tool: UTF-8 without anyone's language. macOS has no C.UTF-8.
#ifdef __APPLE__
constexpr const char* kToolLocale = "LC_ALL=en_US.UTF-8";
#else
constexpr const char* kToolLocale = "LC_ALL=C.UTF-8";
#endif

Environment toolEnvironment(const std::vector<std::string>& passed) {
  Environment environment{"PATH=/usr/bin:/bin:/usr/sbin:/sbin", kToolLocale};
  for (const auto& name : passed) {
    if (name == "PATH" || name == "LC_ALL") continue;
    if (const char* value = std::getenv(name.c_str())) environment.push_back(name + "=" + value);
  }
  return environment;
}

Output run(const std::string& path, const std::vector<std::string>& args, double timeout,
           stop_token stop) {
  return run(path, args, toolEnvironment(), timeout, std::move(stop));
}

Output run(const std::string& path, const std::vector<std::string>& args,
           const Environment& environment, double timeout, stop_token stop, int input,
           const std::function<bool()>& interruptible) {
  if (stop.stop_requested()) throw Cancelled(path + ": stopped");
  Pipe out, err, wake;
  openPipe(out);
  openPipe(err);
  openPipe(wake);

  std::vector<std::string> argStrings{path};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<std::string> envStrings = environment;
  const auto argv = pointersTo(argStrings);
  const auto envp = pointersTo(envStrings);

  Child child(spawnChild(path, argv.data(), envp.data(), input, out.write.get(), err.write.get()));
  // Only the child may hold the write ends now, so each pipe ends when the child's group lets go.
  out.write.reset();
  err.write.reset();
  setNonBlocking(out.read.get());
  setNonBlocking(err.read.get());
  setNonBlocking(wake.write.get());

  const stop_callback onStop(stop, [&wake] {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(wake.write.get(), &byte, 1);
  });
  const auto deadline = deadlineAfter(timeout);
  Streams streams(out.read.get(), err.read.get());
  enum class Interruption { none, stopped, timedOut } interruption = Interruption::none;
  // Past the point where a stop could end it, the tool is waited for, its stop unanswered.
  bool unstoppable = false;
  while (!child.hasEnded()) {
    if (stop.stop_requested() && !unstoppable) {
      if (!interruptible || interruptible()) {
        interruption = Interruption::stopped;
        break;
      }
      unstoppable = true;
    }
    if (deadline && Clock::now() >= *deadline) {
      interruption = Interruption::timedOut;
      break;
    }
    waitForActivity(streams, child, unstoppable ? -1 : wake.read.get(), deadline);
    streams.readAvailable();
  }
  if (interruption != Interruption::none) {
    const std::optional<int> exited = endGroup(streams, child);
    // A child we could not stop (it became root) that finished its work says so: that is
    // what happened, whatever was asked of it meanwhile.
    if (exited == 0) return Output{0, decoded(std::move(streams.out)), decoded(std::move(streams.err))};
    if (interruption == Interruption::timedOut) throw TimedOut(path);
    throw Cancelled(path + ": stopped");
  }
  // Whatever the child wrote before it ended is in the pipes by now. Anything it left running
  // in its group goes before it can write more, and is never waited for.
  child.signalGroup(SIGKILL);
  streams.readAvailable();
  const auto status = child.reap();
  if (!status) throw std::system_error(ECHILD, std::generic_category(), "waitpid");
  return Output{*status, decoded(std::move(streams.out)), decoded(std::move(streams.err))};
}

}  // namespace velmora::Shell
