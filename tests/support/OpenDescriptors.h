#pragma once

#include <set>
#include <string>

namespace velmora::testing {

// What each open descriptor of this process refers to, as /proc/self/fd names it
// ("socket:[4711]", "pipe:[12]", "/tmp/x", …), leaving out TCP sockets whose local port is
// `serverPort`: an in-process server's listening socket and the connections it accepted.
// Linux only.
std::set<std::string> openDescriptorsBesides(int serverPort);

// Of those, the TCP sockets whose remote port is `port`: our side of connections to it.
int connectionsTo(int port);

}  // namespace velmora::testing
