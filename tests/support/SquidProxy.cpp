#include "support/SquidProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/Eventually.h"
#include "support/LocalHttpServer.h"
#include "support/RunProgram.h"

namespace velmora::testing {
namespace fs = std::filesystem;
namespace {

constexpr const char* kSquid = "/usr/sbin/squid";
constexpr const char* kHelpers = "/usr/lib/squid/";
constexpr const char* kHtpasswd = "/usr/bin/htpasswd";

bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

std::string percentEncoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

void write(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Started as root, squid and its helpers drop to an ordinary account, which must be able to
// reach and read everything of this instance.
struct Account {
  bool root = ::geteuid() == 0;
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};
Account account() {
  Account result;
  if (!result.root) return result;
  for (const char* name : {"proxy", "nobody"}) {
    if (const passwd* entry = ::getpwnam(name)) {
      result.name = name;
      result.uid = entry->pw_uid;
      result.gid = entry->pw_gid;
      return result;
    }
  }
  throw std::runtime_error("no account for squid to run as");
}

void handOver(const fs::path& folder, const Account& owner) {
  if (!owner.root) return;
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (::chown(entry.path().c_str(), owner.uid, owner.gid) != 0) {
      throw std::runtime_error("cannot hand " + entry.path().string() + " to " + owner.name);
    }
  }
}

}  // namespace

bool SquidProxy::available(Auth auth) {
  if (!executable(kSquid)) return false;
  switch (auth) {
    case Auth::none:
      return true;
    case Auth::basic:
      return executable(std::string(kHelpers) + "basic_ncsa_auth") && executable(kHtpasswd);
    case Auth::digest:
      return executable(std::string(kHelpers) + "digest_file_auth");
    case Auth::ntlm:
      return executable(std::string(kHelpers) + "ntlm_fake_auth");
  }
  return false;
}

SquidProxy::SquidProxy(Auth auth, std::string user, std::string password) {
  static std::atomic<int> instances{0};
  name_ = "velmoratest" + std::to_string(::getpid()) + "x" + std::to_string(instances++);
  // A port found free may be taken before squid binds it: then squid ends, and another is tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (start(auth, user, password)) return;
  }
  throw std::runtime_error("squid did not start: " + failure_);
}

bool SquidProxy::start(Auth auth, const std::string& user, const std::string& password) {
  stop();
  port_ = refusedPort();
  const fs::path run = dir_ / "run";
  fs::remove_all(run);
  fs::create_directories(run);
  const Account owner = account();
  std::ostringstream config;
  config << "http_port 127.0.0.1:" << port_ << "\n"
         << "pid_filename " << (run / "squid.pid").string() << "\n"
         << "cache_log " << (run / "cache.log").string() << "\n"
         << "access_log stdio:" << (run / "access.log").string() << "\n"
         << "coredump_dir " << run.string() << "\n"
         << "netdb_filename none\n"
         << "cache deny all\n"
         << "cache_mem 8 MB\n"
         << "shutdown_lifetime 0 seconds\n"
         << "dns_nameservers 127.0.0.1\n";
  if (owner.root) config << "cache_effective_user " << owner.name << "\n";
  switch (auth) {
    case Auth::none:
      break;
    case Auth::basic: {
      const ProgramResult made =
          runProgram(kHtpasswd, {"-b", "-c", (run / "basic.passwd").string(), user, password});
      if (made.status != 0) throw std::runtime_error("htpasswd failed: " + made.err);
      config << "auth_param basic program " << kHelpers << "basic_ncsa_auth " << (run / "basic.passwd").string()
             << "\nauth_param basic realm velmora\n";
      break;
    }
    case Auth::digest:
      write(run / "digest.passwd", user + ":" + password + "\n");
      config << "auth_param digest program " << kHelpers << "digest_file_auth " << (run / "digest.passwd").string()
             << "\nauth_param digest realm velmora\n";
      break;
    case Auth::ntlm:
      config << "auth_param ntlm program " << kHelpers << "ntlm_fake_auth\nauth_param ntlm children 2\n";
      break;
  }
  if (auth != Auth::none) config << "acl known proxy_auth REQUIRED\nhttp_access allow known\n";
  else config << "http_access allow localhost\n";
  config << "http_access deny all\n";
  write(run / "squid.conf", config.str());
  handOver(dir_.path(), owner);

  squid_ = std::make_unique<BackgroundProgram>(
      kSquid, std::vector<std::string>{"-N", "-n", name_, "-f", (run / "squid.conf").string()});
  bool ended = false;
  const bool listening = eventually([&] {
    ended = squid_->wait(std::chrono::milliseconds(0)).has_value();
    return ended || accepts(port_);
  });
  if (listening && !ended) return true;
  failure_ = squid_->err();
  {
    std::ifstream log(run / "cache.log");
    std::ostringstream text;
    text << log.rdbuf();
    failure_ += text.str();
  }
  stop();
  return false;
}

void SquidProxy::stop() {
  if (!squid_) return;
  // Stopped by its own signal, squid removes its shared-memory segments; a squid that does not
  // end is killed, and what it left there is removed for it.
  squid_->signal(SIGTERM);
  if (!squid_->wait(std::chrono::seconds(30))) squid_->signal(SIGKILL);
  squid_->waitToEnd();
  squid_.reset();
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/dev/shm", error)) {
    if (entry.path().filename().string().rfind(name_ + "-", 0) == 0) fs::remove(entry.path(), error);
  }
}

SquidProxy::~SquidProxy() { stop(); }

std::string SquidProxy::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::string SquidProxy::url() const { return "http://" + address(); }

std::string SquidProxy::urlWith(const std::string& user, const std::string& password) const {
  return "http://" + percentEncoded(user) + ":" + percentEncoded(password) + "@" + address();
}

std::vector<std::string> SquidProxy::accessLog() const {
  std::ifstream in(dir_ / "run" / "access.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool SquidProxy::waitForLogged(const std::vector<std::string>& texts) const {
  return eventually([&] {
    for (const auto& line : accessLog()) {
      if (std::all_of(texts.begin(), texts.end(),
                      [&](const std::string& text) { return line.find(text) != std::string::npos; })) {
        return true;
      }
    }
    return false;
  });
}

}  // namespace velmora::testing
