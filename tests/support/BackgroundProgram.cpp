/*
 * Runs a program beside the test, with its output in files that can be read at any moment. The
 * constructor spawns it, and every path to its exit status goes through reap(), which stores the
 * status once. Until then the process number is still the child's, so signals are sent only while
 * no status is stored.
 */
#include "support/BackgroundProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/Eventually.h"
#include "support/RunProgram.h"

namespace velmora::testing {
namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<int> statusOf(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1; }

}  // namespace

BackgroundProgram::BackgroundProgram(const std::string& path, const std::vector<std::string>& args,
                                     const std::map<std::string, std::optional<std::string>>& env) {
  std::vector<std::string> argStrings{path};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers, and those in `envp`, lead into the string vectors, which must stay unchanged
  // until the spawn.
  for (auto& each : argStrings) argv.push_back(each.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = environmentWith(env);
  std::vector<char*> envp;
  for (auto& each : envStrings) envp.push_back(each.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + path);
  pid_ = pid;
}

BackgroundProgram::~BackgroundProgram() {
  if (status_) return;
  ::kill(pid_, SIGKILL);
  // Blocks until the killed program is collected, so that no zombie is left.
  reap(0);
}

std::string BackgroundProgram::out() const { return readFile(dir_ / "out"); }
std::string BackgroundProgram::err() const { return readFile(dir_ / "err"); }

void BackgroundProgram::signal(int number) const {
  if (!status_) ::kill(pid_, number);
}

std::optional<int> BackgroundProgram::wait(std::chrono::milliseconds limit) {
  // Each try is a reap that does not block; one that succeeds fills `status_`, which otherwise
  // stays empty.
  eventually([this] { return reap(WNOHANG); }, limit);
  return status_;
}

bool BackgroundProgram::reap(int options) {
  if (status_) return true;
  int wstatus = 0;
  rusage usage{};
  pid_t reaped;
  // A signal to the test process can interrupt the wait, which is then simply repeated.
  while ((reaped = ::wait4(pid_, &wstatus, options, &usage)) < 0 && errno == EINTR) {
  }
  // With WNOHANG, wait4 returns 0 while the program is still running.
  if (reaped != pid_) return false;
  status_ = statusOf(wstatus);
  peakResidentKibibytes_ = usage.ru_maxrss;
  return true;
}

ProgramResult BackgroundProgram::waitToEnd() {
  reap(0);
  return {status_.value_or(-1), out(), err(), false, peakResidentKibibytes_};
}

ProgramResult BackgroundProgram::waitAtMost(std::chrono::milliseconds limit) {
  const bool ended = wait(limit).has_value();
  if (!ended) ::kill(pid_, SIGKILL);
  // The kill makes this wait short, and a program ended by it reports -1.
  ProgramResult result = waitToEnd();
  result.timedOut = !ended;
  return result;
}

}  // namespace velmora::testing
