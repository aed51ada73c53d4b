#pragma once

#include <version>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#if defined(__cpp_lib_jthread)
#include <stop_token>
#endif

// Cooperative cancellation for every C++20 library: the standard's stop_source, stop_token,
// stop_callback and jthread where the library has them (libc++ of older Xcode releases has
// not), else OwnStop's small versions with the same interface. The own versions are always
// compiled, so Linux builds test them too.
namespace velmora {

namespace OwnStop {

class stop_token;

namespace detail {

struct CallbackBase {
  virtual void invoke() = 0;
  bool registered = false;

 protected:
  ~CallbackBase() = default;
};

// The shared state: a flag, and the callbacks to run once when it is set.
class State {
 public:
  bool stopRequested() const {
    const std::lock_guard guard(lock_);
    return stopped_;
  }

  bool requestStop() {
    std::unique_lock guard(lock_);
    if (stopped_) return false;
    stopped_ = true;
    requester_ = std::this_thread::get_id();
    while (!callbacks_.empty()) {
      CallbackBase* callback = callbacks_.front();
      callbacks_.pop_front();
      callback->registered = false;
      running_ = callback;
      guard.unlock();
      callback->invoke();
      guard.lock();
      running_ = nullptr;
      finished_.notify_all();
    }
    return true;
  }

  // False when the stop came first: the caller runs the callback itself.
  bool add(CallbackBase* callback) {
    const std::lock_guard guard(lock_);
    if (stopped_) return false;
    callbacks_.push_back(callback);
    callback->registered = true;
    return true;
  }

  // After this returns the callback is not running, unless it is this thread that runs it
  // (a callback that ends its own registration).
  void remove(CallbackBase* callback) {
    std::unique_lock guard(lock_);
    if (callback->registered) {
      callbacks_.remove(callback);
      callback->registered = false;
      return;
    }
    if (running_ == callback && requester_ != std::this_thread::get_id()) {
      finished_.wait(guard, [&] { return running_ != callback; });
    }
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable finished_;
  bool stopped_ = false;
  std::thread::id requester_;
  CallbackBase* running_ = nullptr;
  std::list<CallbackBase*> callbacks_;
};

}  // namespace detail

struct nostopstate_t {
  explicit nostopstate_t() = default;
};
inline constexpr nostopstate_t nostopstate{};

class stop_token {
 public:
  stop_token() noexcept = default;
  bool stop_requested() const noexcept { return state_ && state_->stopRequested(); }
  bool stop_possible() const noexcept { return state_ != nullptr; }
  friend bool operator==(const stop_token& a, const stop_token& b) noexcept { return a.state_ == b.state_; }

 private:
  friend class stop_source;
  template <class>
  friend class stop_callback;
  explicit stop_token(std::shared_ptr<detail::State> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::State> state_;
};

class stop_source {
 public:
  stop_source() : state_(std::make_shared<detail::State>()) {}
  explicit stop_source(nostopstate_t) noexcept {}
  stop_token get_token() const noexcept { return stop_token(state_); }
  bool request_stop() noexcept { return state_ && state_->requestStop(); }
  bool stop_requested() const noexcept { return state_ && state_->stopRequested(); }
  bool stop_possible() const noexcept { return state_ != nullptr; }
  friend bool operator==(const stop_source& a, const stop_source& b) noexcept { return a.state_ == b.state_; }

 private:
  std::shared_ptr<detail::State> state_;
};

template <class Callback>
class stop_callback final : private detail::CallbackBase {
 public:
  using callback_type = Callback;

  template <class C>
  explicit stop_callback(const stop_token& token, C&& callback) : callback_(std::forward<C>(callback)) {
    if (!token.state_) return;
    if (token.state_->add(this)) {
      state_ = token.state_;
    } else {
      callback_();
    }
  }
  ~stop_callback() {
    if (state_) state_->remove(this);
  }
  stop_callback(const stop_callback&) = delete;
  stop_callback& operator=(const stop_callback&) = delete;

 private:
  void invoke() override { callback_(); }
  Callback callback_;
  std::shared_ptr<detail::State> state_;
};

template <class Callback>
stop_callback(stop_token, Callback) -> stop_callback<Callback>;

// A thread that is asked to stop and joined when it goes; the function may take the token first.
class jthread {
 public:
  jthread() noexcept : source_(nostopstate) {}
  template <class F, class... Args,
            class = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<F>, jthread>>>
  explicit jthread(F&& f, Args&&... args) {
    if constexpr (std::is_invocable_v<std::decay_t<F>, stop_token, std::decay_t<Args>...>) {
      thread_ = std::thread(std::forward<F>(f), source_.get_token(), std::forward<Args>(args)...);
    } else {
      thread_ = std::thread(std::forward<F>(f), std::forward<Args>(args)...);
    }
  }
  ~jthread() { stopAndJoin(); }
  jthread(const jthread&) = delete;
  jthread& operator=(const jthread&) = delete;
  jthread(jthread&& other) noexcept
      : source_(std::exchange(other.source_, stop_source(nostopstate))), thread_(std::move(other.thread_)) {}
  jthread& operator=(jthread&& other) noexcept {
    if (this != &other) {
      stopAndJoin();
      source_ = std::exchange(other.source_, stop_source(nostopstate));
      thread_ = std::move(other.thread_);
    }
    return *this;
  }

  bool joinable() const noexcept { return thread_.joinable(); }
  void join() { thread_.join(); }
  void detach() { thread_.detach(); }
  std::thread::id get_id() const noexcept { return thread_.get_id(); }
  stop_source get_stop_source() noexcept { return source_; }
  stop_token get_stop_token() const noexcept { return source_.get_token(); }
  bool request_stop() noexcept { return source_.request_stop(); }

 private:
  void stopAndJoin() {
    if (!thread_.joinable()) return;
    source_.request_stop();
    thread_.join();
  }
  stop_source source_;
  std::thread thread_;
};

// Waits on `changed` until `ready` holds, the token is stopped or `deadline` passes; returns
// ready(). The notification from the stop comes without the waiter's lock, so the wait is cut
// into short slices that bound a missed wake-up.
template <class Lock, class Clock, class Duration, class Ready>
bool waitUntil(std::condition_variable_any& changed, Lock& lock, const stop_token& token,
               std::chrono::time_point<Clock, Duration> deadline, Ready ready) {
  constexpr auto kSlice = std::chrono::milliseconds(10);
  stop_callback wake(token, [&changed] { changed.notify_all(); });
  while (!ready()) {
    if (token.stop_requested()) return ready();
    const auto now = Clock::now();
    if (now >= deadline) return ready();
    if (deadline - now > kSlice) {
      changed.wait_for(lock, kSlice);
    } else {
      changed.wait_until(lock, deadline);
    }
  }
  return true;
}

template <class Lock, class Rep, class Period, class Ready>
bool waitFor(std::condition_variable_any& changed, Lock& lock, const stop_token& token,
             std::chrono::duration<Rep, Period> timeout, Ready ready) {
  return waitUntil(changed, lock, token, std::chrono::steady_clock::now() + timeout, std::move(ready));
}

template <class Lock, class Ready>
bool waitUntilReady(std::condition_variable_any& changed, Lock& lock, const stop_token& token, Ready ready) {
  return waitUntil(changed, lock, token, std::chrono::steady_clock::time_point::max(), std::move(ready));
}

}  // namespace OwnStop

#if defined(__cpp_lib_jthread)
using std::jthread;
using std::nostopstate;
using std::stop_callback;
using std::stop_source;
using std::stop_token;

// A condition variable's waits that a stop ends, as the standard's condition_variable_any has
// them: each returns ready().
template <class Lock, class Rep, class Period, class Ready>
bool waitFor(std::condition_variable_any& changed, Lock& lock, const stop_token& token,
             std::chrono::duration<Rep, Period> timeout, Ready ready) {
  return changed.wait_for(lock, token, timeout, std::move(ready));
}

template <class Lock, class Clock, class Duration, class Ready>
bool waitUntil(std::condition_variable_any& changed, Lock& lock, const stop_token& token,
               std::chrono::time_point<Clock, Duration> deadline, Ready ready) {
  return changed.wait_until(lock, token, deadline, std::move(ready));
}

template <class Lock, class Ready>
bool waitUntilReady(std::condition_variable_any& changed, Lock& lock, const stop_token& token, Ready ready) {
  return changed.wait(lock, token, std::move(ready));
}
#else
using OwnStop::jthread;
using OwnStop::nostopstate;
using OwnStop::stop_callback;
using OwnStop::stop_source;
using OwnStop::stop_token;
using OwnStop::waitFor;
using OwnStop::waitUntil;
using OwnStop::waitUntilReady;
#endif

}  // namespace velmora
