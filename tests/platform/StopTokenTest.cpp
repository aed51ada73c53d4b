#include "platform/StopToken.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
namespace own = velmora::OwnStop;

// The own versions stand in where the C++ library lacks the standard ones (older libc++), so
// they are tested here, where the standard ones would otherwise always be taken.

TEST(OwnStop, CallbacksRunOnceOnTheStoppingThreadOrAtOnceWhenTooLate) {
  own::stop_source source;
  const own::stop_token token = source.get_token();
  EXPECT_TRUE(token.stop_possible());
  EXPECT_FALSE(token.stop_requested());

  int early = 0;
  std::thread::id ranOn;
  own::stop_callback first(token, [&] {
    ++early;
    ranOn = std::this_thread::get_id();
  });
  std::thread stopper([&] { EXPECT_TRUE(source.request_stop()); });
  const std::thread::id stopperId = stopper.get_id();
  stopper.join();
  EXPECT_FALSE(source.request_stop()) << "a second request changes nothing";
  EXPECT_EQ(early, 1);
  EXPECT_EQ(ranOn, stopperId);
  EXPECT_TRUE(token.stop_requested());

  int late = 0;
  own::stop_callback second(token, [&] { ++late; });
  EXPECT_EQ(late, 1) << "registered after the stop: runs in the constructor";

  own::stop_token none;
  int never = 0;
  { own::stop_callback third(none, [&] { ++never; }); }
  EXPECT_FALSE(none.stop_possible());
  EXPECT_EQ(never, 0);
}

TEST(OwnStop, ACallbackGoneBeforeTheStopIsNotRun) {
  own::stop_source source;
  int ran = 0;
  { own::stop_callback gone(source.get_token(), [&] { ++ran; }); }
  source.request_stop();
  EXPECT_EQ(ran, 0);
}

TEST(OwnStop, DestroyingACallbackWaitsForItsRunOnAnotherThread) {
  own::stop_source source;
  std::promise<void> entered;
  std::atomic<bool> leave{false};
  std::atomic<bool> finished{false};
  auto callback = std::make_unique<own::stop_callback<std::function<void()>>>(
      source.get_token(), std::function<void()>([&] {
        entered.set_value();
        while (!leave) std::this_thread::sleep_for(1ms);
        finished = true;
      }));
  std::thread stopper([&] { source.request_stop(); });
  entered.get_future().wait();
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    leave = true;
  });
  callback.reset();
  EXPECT_TRUE(finished) << "the destructor returned while its callback still ran";
  stopper.join();
  releaser.join();
}

TEST(OwnStop, AJoiningThreadHandsItsTokenAndStopsAndJoinsWhenItGoes) {
  std::atomic<bool> sawStop{false};
  {
    own::jthread worker([&](own::stop_token token) {
      while (!token.stop_requested()) std::this_thread::sleep_for(1ms);
      sawStop = true;
    });
    EXPECT_TRUE(worker.joinable());
  }
  EXPECT_TRUE(sawStop);

  int value = 0;
  { own::jthread plain([&value](int v) { value = v; }, 7); }
  EXPECT_EQ(value, 7);

  own::jthread moved([](own::stop_token token) {
    while (!token.stop_requested()) std::this_thread::sleep_for(1ms);
  });
  own::jthread target = std::move(moved);
  EXPECT_FALSE(moved.joinable());
  EXPECT_TRUE(target.request_stop());
  target.join();
}

// A waiter woken by a stop, by its condition, or by its time limit; for the own versions and
// for what the build takes.
template <class Source, class Wait>
void checkWaits(Wait wait) {
  std::mutex lock;
  std::condition_variable_any changed;
  bool ready = false;

  Source source;
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    source.request_stop();
  });
  {
    std::unique_lock held(lock);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait(changed, held, source.get_token(), 30s, [&] { return ready; }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "the stop did not end the wait";
  }
  stopper.join();

  Source quiet;
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    const std::lock_guard guard(lock);
    ready = true;
    changed.notify_all();
  });
  {
    std::unique_lock held(lock);
    EXPECT_TRUE(wait(changed, held, quiet.get_token(), 30s, [&] { return ready; }));
  }
  setter.join();

  std::unique_lock held(lock);
  EXPECT_FALSE(wait(changed, held, quiet.get_token(), 30ms, [] { return false; }));
}

TEST(OwnStop, WaitsEndOnTheStopTheConditionOrTheTime) {
  checkWaits<own::stop_source>(
      [](auto&&... args) { return own::waitFor(std::forward<decltype(args)>(args)...); });
  checkWaits<velmora::stop_source>(
      [](auto&&... args) { return velmora::waitFor(std::forward<decltype(args)>(args)...); });
}

TEST(OwnStop, WaitsWithoutATimeLimitOrUntilAPointEndOnTheStop) {
  std::mutex lock;
  std::condition_variable_any changed;
  own::stop_source source;
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    source.request_stop();
  });
  std::unique_lock held(lock);
  EXPECT_FALSE(own::waitUntilReady(changed, held, source.get_token(), [] { return false; }));
  stopper.join();
  EXPECT_TRUE(own::waitUntilReady(changed, held, source.get_token(), [] { return true; }));

  own::stop_source quiet;
  const auto deadline = std::chrono::steady_clock::now() + 30ms;
  EXPECT_FALSE(own::waitUntil(changed, held, quiet.get_token(), deadline, [] { return false; }));
  EXPECT_GE(std::chrono::steady_clock::now(), deadline);
}
