#include "platform/StayAwake.h"

#include <fcntl.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Trace.h"

#ifdef __APPLE__
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/pwr_mgt/IOPMLib.h>
#else
#include <dbus/dbus.h>
#endif

namespace velmora {
namespace {

void trace(const std::string& message) {
  if (const auto path = Trace::environmentPath("VELMORA_DL_TRACE")) Trace::log("stay awake: " + message, path);
}

#ifndef __APPLE__

constexpr const char* kWho = "Velmora Installer";

// logind answers at once or not at all: a bus that keeps the call waiting costs this much.
constexpr int kCallTimeoutMs = 3000;

struct ConnectionDeleter {
  void operator()(DBusConnection* connection) const {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionDeleter>;

struct MessageDeleter {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageDeleter>;

class Error {
 public:
  Error() { dbus_error_init(&error_); }
  ~Error() { dbus_error_free(&error_); }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  DBusError* get() { return &error_; }
  bool set() const { return dbus_error_is_set(&error_); }
  std::string text() const { return set() ? std::string(error_.name) + ": " + error_.message : "no answer"; }

 private:
  DBusError error_;
};

// A private connection, so that nothing else in the process shares (or closes) it; a bus
// that goes away never ends the process.
Connection connect(const std::string& address, DBusBusType fallback, std::string& why) {
  Error error;
  DBusConnection* connection = nullptr;
  if (!address.empty()) {
    connection = dbus_connection_open_private(address.c_str(), error.get());
    if (connection && !dbus_bus_register(connection, error.get())) {
      dbus_connection_close(connection);
      dbus_connection_unref(connection);
      connection = nullptr;
    }
  } else {
    connection = dbus_bus_get_private(fallback, error.get());
  }
  if (!connection) {
    why = error.text();
    return nullptr;
  }
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  return Connection(connection);
}

// logind's Inhibit: the descriptor that holds the inhibitor, or -1 with `why` said.
int inhibit(DBusConnection* connection, const std::string& reason, std::string& why) {
  Message call(dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                            "org.freedesktop.login1.Manager", "Inhibit"));
  if (!call) {
    why = "out of memory";
    return -1;
  }
  const char* what = "idle";
  const char* who = kWho;
  const char* because = reason.c_str();
  const char* mode = "block";
  if (!dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING,
                                &because, DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID)) {
    why = "out of memory";
    return -1;
  }
  Error error;
  Message reply(dbus_connection_send_with_reply_and_block(connection, call.get(), kCallTimeoutMs, error.get()));
  if (!reply) {
    why = error.text();
    return -1;
  }
  int fd = -1;
  if (!dbus_message_get_args(reply.get(), error.get(), DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID) || fd < 0) {
    why = error.text();
    return -1;
  }
  // Held by this process alone: a child that inherited it would keep the computer awake.
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

// The inhibitor from the given bus, or else the system bus, then the session bus where one is
// named (never one that would have to be started for us).
int acquire(const std::string& reason, const std::string& address, std::string& why) {
  dbus_threads_init_default();
  std::vector<std::pair<std::string, DBusBusType>> buses;
  if (!address.empty()) {
    buses.emplace_back(address, DBUS_BUS_SYSTEM);
  } else {
    buses.emplace_back("", DBUS_BUS_SYSTEM);
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) buses.emplace_back("", DBUS_BUS_SESSION);
  }
  for (const auto& [bus, type] : buses) {
    std::string failure;
    if (const Connection connection = connect(bus, type, failure)) {
      const int fd = inhibit(connection.get(), reason, failure);
      if (fd >= 0) return fd;
    }
    why += (why.empty() ? "" : "; ") + failure;
  }
  return -1;
}

#endif

}  // namespace

StayAwake::StayAwake(const std::string& reason, const std::string& busAddress) {
  std::string why;
#ifdef __APPLE__
  (void)busAddress;
  CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, reason.c_str(), kCFStringEncodingUTF8);
  IOPMAssertionID id = 0;
  if (name && IOPMAssertionCreateWithName(kIOPMAssertPreventUserIdleSystemSleep, kIOPMAssertionLevelOn, name, &id) ==
                  kIOReturnSuccess) {
    assertion_ = id;
  } else {
    why = "the power assertion was refused";
  }
  if (name) CFRelease(name);
#else
  inhibitor_.reset(acquire(reason, busAddress, why));
#endif
  trace(holding() ? "held (" + reason + ")" : "not held: " + why);
}

StayAwake::~StayAwake() { release(); }

bool StayAwake::holding() const { return inhibitor_.get() >= 0 || assertion_ != 0; }

void StayAwake::release() {
  if (!holding()) return;
#ifdef __APPLE__
  IOPMAssertionRelease(assertion_);
  assertion_ = 0;
#endif
  inhibitor_.reset();
  trace("released");
}

}  // namespace velmora
