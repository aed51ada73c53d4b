// The real binary: what it prints, its statuses, and a clean stop on SIGINT and SIGTERM.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <ostream>
#include <regex>
#include <thread>

#include "RawHttp.h"
#include "ServiceUnderTest.h"
#include "support/BackgroundProgram.h"
#include "support/LocalHttpServer.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

// Handed to posix_spawn below, so the service inherits the test's own environment.
extern char** environ;

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const std::string kName = "Velmora-2.0.33-x64.tar.xz";

// The service binary running in the background, killed if a test leaves it running.
class ServiceProcess {
 public:
  // Starts the service with its output in two files under `logs`, so a test can read them while
  // the service runs.
  ServiceProcess(const std::vector<std::string>& args, const fs::path& logs) {
    std::vector<std::string> line{VELMORA_RELEASE_SERVICE_EXE};
    line.insert(line.end(), args.begin(), args.end());
    // The pointers lead into the strings of `line`, which must not change or go away before the
    // spawn. The closing null marks the end of the arguments.
    std::vector<char*> argv;
    for (auto& arg : line) argv.push_back(arg.data());
    argv.push_back(nullptr);
    out_ = logs / "out";
    err_ = logs / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = posix_spawn(&pid_, line[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn gives its error as the return value. As the constructor throws here, the
    // destructor does not run and no process is signalled.
    if (rc != 0) throw std::runtime_error("cannot start the release service");
  }

  ~ServiceProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The exit status once it exits within the limit; -1 when it was killed by a signal, or
  // did not end in time.
  int stop(int signal, std::chrono::seconds limit = 15s) {
    ::kill(pid_, signal);
    // Polls with WNOHANG rather than blocking in waitpid, so that a service which ignores the
    // signal costs the test at most about `limit`.
    const auto giveUp = Clock::now() + limit;
    int status = 0;
    while (Clock::now() < giveUp) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // Once reaped, the number may be given to another process; zero keeps the destructor from
        // killing that one.
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    // `pid_` stays set here, so the destructor still kills and reaps the service.
    return -1;
  }

  std::string out() const { return fileBytes(out_); }
  std::string err() const { return fileBytes(err_); }

 private:
  // Zero means there is no process left to kill or reap.
  pid_t pid_ = 0;
  fs::path out_;
  fs::path err_;
};

// True once `found` holds for the file's text, within a generous limit.
bool waitFor(const fs::path& file, const std::function<bool(const std::string&)>& found) {
  const auto giveUp = Clock::now() + 15s;
  while (Clock::now() < giveUp) {
    // The file may not exist yet or may be only partly written, so `found` should test for
    // something that comes last in the text it needs.
    if (fs::exists(file) && found(fileBytes(file))) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The parameter is the signal that stops the service. Logs and the ready file go to `work_`, apart
// from the served packages.
class ServiceBinary : public ::testing::TestWithParam<int> {
 protected:
  // The 5000 bytes come back as the size in the package line that the test expects.
  ServiceBinary() { writePattern(packages_ / kName, 5000, 3); }
  TempDir packages_;
  TempDir work_;
};

// Follows one service through its life: it announces itself in the ready file, takes a request
// that it never answers, and is then stopped by the signal while that client still waits.
TEST_P(ServiceBinary, AnnouncesItsEndpointsAndStopsWithStatusZeroReleasingHangingClients) {
  const fs::path ready = work_ / "ready";
  ServiceProcess process({packages_.path().string(), "--routes", "2", "--ready-file",
                          ready.string(), "--verbose", "--fault", "route=1,hang"},
                         work_.path());
  // "ready" is the last line of the file, so seeing it with its line break means the lines before
  // it are there too.
  ASSERT_TRUE(waitFor(ready, [](const std::string& text) { return text.ends_with("ready\n"); }))
      << process.err();
  const std::vector<std::string> lines = splitLines(fileBytes(ready));
  // Five lines: the service, two routes, one package and the closing "ready".
  ASSERT_EQ(lines.size(), 5u) << fileBytes(ready);
  const std::string base = R"(http://127\.0\.0\.1:([0-9]+))";
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, std::regex("service " + base)));
  ASSERT_TRUE(std::regex_match(lines[1], match, std::regex("route 1 " + base)));
  // `match` was last filled from route 1's line, so its first group is that route's port. The
  // ports are read from the file because the command line sets none.
  const int route1 = std::stoi(match[1]);
  ASSERT_TRUE(std::regex_match(lines[2], std::regex("route 2 " + base)));
  EXPECT_EQ(lines[3],
            "package x64 2.0.33 5000 " + sha256sum(packages_ / kName) + " /packages/" + kName);
  EXPECT_EQ(lines[4], "ready");

  // A request that hangs, for as long as the service runs.
  auto hanging = std::async(std::launch::async, [&] {
    // 30 s is longer than the 15 s stop() allows, so the client should not give up before the
    // service ends.
    return exchange(route1, {"GET", "/packages/" + kName}, 30s);
  });
  // The signal must not come before the request has reached the fault, or the test would stop a
  // service with no hanging client. The log line printed under --verbose shows that it has.
  ASSERT_TRUE(waitFor(work_ / "err", [](const std::string& text) {
    return text.find("route 1: GET /packages/" + kName + " fault route=1,hang") !=
           std::string::npos;
  })) << process.err();

  EXPECT_EQ(process.stop(GetParam()), 0) << process.err();
  ASSERT_EQ(hanging.wait_for(15s), std::future_status::ready);
  const RawReply released = hanging.get();
  // The client sees its connection closed without a status line: the service let it go and did not
  // make up an answer.
  EXPECT_EQ(released.ending, Ending::closed);
  EXPECT_EQ(released.status, std::nullopt);
  // Standard output carries the same lines as the ready file, and stopping adds nothing to them.
  EXPECT_EQ(splitLines(process.out()), lines);
  EXPECT_FALSE(fs::exists(ready)) << "the ready file outlived the service";
}

INSTANTIATE_TEST_SUITE_P(Signals, ServiceBinary, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == SIGTERM ? std::string("SIGTERM")
                                                        : std::string("SIGINT");
                         });

struct StartCase {
  std::string name;
  std::vector<std::string> args;  // "{pkgs}", "{taken}", "{work}" and "{given}" are filled in
  int status;
  std::string says;  // on standard error, or on standard output for status 0
  std::map<std::string, std::string> given = {};  // files written to {given} first
};

// googletest finds this by argument-dependent lookup and shows the case's name where it would
// otherwise dump the object's bytes.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class ServiceStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(ServiceStart, EndsWithItsStatusAndSaysWhy) {
  TempDir packages;
  TempDir work;
  TempDir given;
  writePattern(packages / kName, 100, 1);
  for (const auto& [name, text] : GetParam().given) std::ofstream(given / name) << text;
  SilentServer taken;
  const auto fill = [&](std::string text) {
    text = std::regex_replace(text, std::regex("\\{pkgs\\}"), packages.path().string());
    text = std::regex_replace(text, std::regex("\\{work\\}"), work.path().string());
    text = std::regex_replace(text, std::regex("\\{given\\}"), given.path().string());
    return std::regex_replace(text, std::regex("\\{taken\\}"), std::to_string(taken.port()));
  };
  std::vector<std::string> args;
  for (const std::string& arg : GetParam().args) args.push_back(fill(arg));
  // A service that starts where it should refuse would serve until stopped: it is stopped
  // long after any refusal could have come, so the row fails with what it printed.
  BackgroundProgram program(VELMORA_RELEASE_SERVICE_EXE, args);
  const ProgramResult result = program.waitAtMost(60s);
  ASSERT_FALSE(result.timedOut) << "it started instead of ending:\n" << result.out << result.err;
  EXPECT_EQ(result.status, GetParam().status) << result.err;
  EXPECT_THAT(GetParam().status == 0 ? result.out : result.err,
              ::testing::HasSubstr(fill(GetParam().says)));
  if (GetParam().status != 0) {
    EXPECT_EQ(result.out, "");
  }
  EXPECT_TRUE(fs::is_empty(work.path())) << "left a file behind";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ServiceStart,
    ::testing::Values(
        StartCase{"Help", {"{pkgs}", "--help"}, 0, "usage: velmora-release-service PACKAGES"},
        StartCase{"UnknownOption", {"{pkgs}", "--bogus"}, 2, "unknown option --bogus"},
        StartCase{"FaultWithoutSwitch", {"{pkgs}", "--fault", "route=1"}, 2, "no switch says"},
        StartCase{"NoFolder", {}, 2, "name the package folder"},
        StartCase{"MissingFolder", {"{work}/none"}, 1, "cannot read the package folder"},
        StartCase{"ServicePortTaken",
                  {"{pkgs}", "--service-port", "{taken}"},
                  1,
                  "cannot listen on 127.0.0.1:{taken}"},
        StartCase{"RoutePortTaken",
                  {"{pkgs}", "--routes", "2", "--route-port", "2={taken}"},
                  1,
                  "cannot listen on 127.0.0.1:{taken}"},
        StartCase{"ReadyFileUnwritable",
                  {"{pkgs}", "--ready-file", "{work}/no/such/dir/ready"},
                  1,
                  "cannot write the ready file"},
        StartCase{"SignatureFileMissing",
                  {"{pkgs}", "--signature", "{given}/none.json"},
                  2,
                  "--signature {given}/none.json: cannot read the file"},
        StartCase{"SignatureFileNotJson",
                  {"{pkgs}", "--signature", "{given}/s.json"},
                  2,
                  "--signature {given}/s.json: not JSON",
                  {{"s.json", R"({"releaseSignature": {)"}}},
        StartCase{"SignatureFileWithoutTheMember",
                  {"{pkgs}", "--signature", "{given}/s.json"},
                  2,
                  "no \"releaseSignature\" member at the top level",
                  {{"s.json", R"({"statement": "YQ==", "keyId": "0123456789abcdef"})"}}},
        StartCase{"SignatureMemberNotAnObject",
                  {"{pkgs}", "--signature", "{given}/s.json"},
                  2,
                  "\"releaseSignature\" is not an object",
                  {{"s.json", R"({"releaseSignature": ["statement"]})"}}},
        StartCase{"AlterWithoutAStatementToAlter",
                  {"{pkgs}", "--signature", "{given}/s.json", "--fault", "service,signature=alter"},
                  2,
                  "signature=alter changes a byte of the statement",
                  {{"s.json", R"({"releaseSignature": {"statement": "not base64!"}})"}}}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

}  // namespace
}  // namespace velmora::testing
