/*
 * Finds out what this process holds open by matching two views from /proc: the system's TCP
 * tables, keyed by socket inode, and the links under /proc/self/fd, which name sockets by the same
 * inode. Both queries take a fresh snapshot of the tables and then of the descriptors.
 */
#include "support/OpenDescriptors.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace velmora::testing {
namespace {

struct TcpPorts {
  int local = 0;
  int remote = 0;
};

int portOf(const std::string& address) {  // "0100007F:1F90"
  const auto colon = address.rfind(':');
  // The port is in hexadecimal: "1F90" gives 8080.
  return colon == std::string::npos ? 0 : std::stoi(address.substr(colon + 1), nullptr, 16);
}

// Every TCP socket of the system by its "socket:[inode]" name.
std::map<std::string, TcpPorts> tcpSockets() {
  std::map<std::string, TcpPorts> sockets;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      // Inode 0 marks a connection no descriptor holds any more, such as one in TIME_WAIT.
      if (!fields || inode == "0") continue;
      sockets["socket:[" + inode + "]"] = {portOf(local), portOf(remote)};
    }
  }
  return sockets;
}

std::set<std::string> descriptorTargets() {
  // A set keeps one entry per target, so duplicated descriptors of one socket count once.
  std::set<std::string> targets;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code linkError;
    // A descriptor may be closed by another thread during the walk; its link then fails to read
    // and is skipped. The walk's own directory descriptor can be among the entries.
    const auto target = std::filesystem::read_symlink(entry.path(), linkError);
    if (!linkError) targets.insert(target.string());
  }
  return targets;
}

}  // namespace

std::set<std::string> openDescriptorsBesides(int serverPort) {
  const auto sockets = tcpSockets();
  std::set<std::string> targets;
  for (const auto& target : descriptorTargets()) {
    const auto socket = sockets.find(target);
    if (socket == sockets.end() || socket->second.local != serverPort) targets.insert(target);
  }
  return targets;
}

int connectionsTo(int port) {
  const auto sockets = tcpSockets();
  int count = 0;
  for (const auto& target : descriptorTargets()) {
    const auto socket = sockets.find(target);
    count += socket != sockets.end() && socket->second.remote == port;
  }
  return count;
}

}  // namespace velmora::testing
