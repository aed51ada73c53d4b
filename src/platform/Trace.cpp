#include "platform/Trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace velmora::Trace {
namespace {

std::mutex& lineLock() {
  static auto* lock = new std::mutex;  // never destroyed: threads may log during exit
  return *lock;
}

double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string formatLine(double epochSeconds, std::string_view message) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%.3f] ", std::fmod(epochSeconds, 10000.0));
  std::string line(stamp);
  line.append(message);
  line.push_back('\n');
  return line;
}

namespace {

// Only a regular file (also through a link) is written to. The open never waits: a FIFO
// without a reader, or a device, would otherwise hold every thread that traces, the signal
// watcher's included, at the lock.
int openTraceFile(const std::string& path) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A trace file holds one line per message, whatever the message holds: line breaks become
// spaces, and breaks at the end go.
std::string oneLine(std::string_view message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
  std::string line;
  line.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') continue;
    line.push_back(message[i] == '\n' || message[i] == '\r' ? ' ' : message[i]);
  }
  return line;
}

}  // namespace

void log(std::string_view message, const std::optional<std::string>& path) {
  const std::string flattened = path ? oneLine(message) : std::string();
  if (path) message = flattened;
  std::lock_guard guard(lineLock());
  const std::string line = formatLine(nowSeconds(), message);
  const int fd = path ? openTraceFile(*path) : STDOUT_FILENO;
  if (fd < 0) return;
  [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
  if (path) ::close(fd);
}

std::optional<std::string> environmentPath(const char* variable) {
  const char* value = std::getenv(variable);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace velmora::Trace
