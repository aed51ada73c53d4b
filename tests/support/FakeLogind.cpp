#include "support/FakeLogind.h"

#include <algorithm>
#include <stdexcept>

#include "support/Eventually.h"
#include "support/RunProgram.h"

namespace velmora::testing {

FakeLogind::FakeLogind(Answer answer) {
  daemon_ = std::make_unique<BackgroundProgram>(
      "/usr/bin/dbus-daemon", std::vector<std::string>{"--session", "--nofork", "--nosyslog", "--print-address=1"});
  // Waiting for the line break keeps a half-written address from being used.
  if (!eventually([this] { return daemon_->out().find('\n') != std::string::npos; })) {
    throw std::runtime_error("dbus-daemon gave no address: " + daemon_->err());
  }
  address_ = splitLines(daemon_->out()).front();
  if (answer == Answer::absent) return;
  std::vector<std::string> args{VELMORA_FAKE_LOGIND, address_};
  if (answer == Answer::refuse) args.emplace_back("refuse");
  logind_ = std::make_unique<BackgroundProgram>("/usr/bin/python3", args);
  if (!waitFor("ready")) throw std::runtime_error("the stand-in for logind did not start: " + logind_->err());
}

std::vector<std::string> FakeLogind::reports() const {
  std::vector<std::string> lines = logind_ ? splitLines(logind_->out()) : std::vector<std::string>{};
  lines.erase(std::remove(lines.begin(), lines.end(), "ready"), lines.end());
  return lines;
}

bool FakeLogind::waitFor(const std::string& line) const {
  return logind_ && eventually([&] {
           const std::vector<std::string> lines = splitLines(logind_->out());
           return std::find(lines.begin(), lines.end(), line) != lines.end();
         });
}

}  // namespace velmora::testing
