#include "download/DownloadTestSupport.h"

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "support/RunProgram.h"

namespace velmora::testing {

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  old_ = limit.rlim_cur;
  limit.rlim_cur = bytes;
  inForce_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

void FileSizeLimit::lift() {
  if (!inForce_) return;
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = old_;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  inForce_ = false;
}

std::string patternBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  // Keeps the low eight bits of each number; the standard fixes this generator's sequence for a
  // given seed.
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

std::string sha256sumOf(const std::filesystem::path& file) {
  const ProgramResult result = runProgram("/usr/bin/sha256sum", {file.string()});
  // The tool prints 64 hex digits before the file name, so shorter output holds no digest.
  if (result.status != 0 || result.out.size() < 64) throw std::runtime_error("sha256sum failed: " + result.err);
  return result.out.substr(0, 64);
}

std::string httpDate(std::time_t at) {
  std::tm day{};
  gmtime_r(&at, &day);
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[day.tm_wday], day.tm_mday,
                kMonths[day.tm_mon], day.tm_year + 1900, day.tm_hour, day.tm_min, day.tm_sec);
  return text;
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

HttpUrl httpUrl(const std::string& text) {
  auto url = parseHttpUrl(text);
  if (!url) throw std::invalid_argument("not an http URL: " + text);
  return *url;
}

void ProgressLog::record(const DownloadProgress& progress) {
  // Taken before the lock, so waiting for it does not shift the recorded moment.
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  entries_.push_back({progress, now});
}

std::vector<ProgressLog::Entry> ProgressLog::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

}  // namespace velmora::testing
