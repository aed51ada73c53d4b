#pragma once

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <coroutine>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace velmora {

// Awaited on the main thread: runs `work` on a thread of its own and resumes the awaiting
// coroutine on the context object's thread with the result, or rethrows what the work threw.
// The context must outlive the work (the model waits for its runs before it goes away).
template <class Work>
class WorkerStep {
 public:
  using Result = std::invoke_result_t<Work&>;

  WorkerStep(QObject* context, Work work) : context_(context), work_(std::move(work)) {}

  bool await_ready() const noexcept { return false; }

  void await_suspend(std::coroutine_handle<> waiting) {
    std::thread([this, waiting] {
      try {
        if constexpr (std::is_void_v<Result>) {
          work_();
        } else {
          result_.emplace(work_());
        }
      } catch (...) {
        error_ = std::current_exception();
      }
      // What the work wrote is visible to the resumed coroutine (the event queue orders it
      // too, but out of sight of race checkers).
      done_.value.store(true, std::memory_order_release);
      QMetaObject::invokeMethod(context_, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
    }).detach();
  }

  Result await_resume() {
    done_.value.load(std::memory_order_acquire);
    if (error_) std::rethrow_exception(error_);
    if constexpr (!std::is_void_v<Result>) return std::move(*result_);
  }

 private:
  using Stored = std::conditional_t<std::is_void_v<Result>, char, Result>;
  QObject* context_;
  Work work_;
  std::optional<Stored> result_;
  std::exception_ptr error_;
  // Copied (g++ copies awaitables into the coroutine frame) only before it is awaited.
  struct DoneFlag {
    std::atomic<bool> value{false};
    DoneFlag() = default;
    DoneFlag(const DoneFlag&) {}
    DoneFlag& operator=(const DoneFlag&) { return *this; }
  } done_;
};

template <class Work>
WorkerStep<Work> onWorker(QObject* context, Work work) {
  return WorkerStep<Work>(context, std::move(work));
}

// Awaited on the main thread: resumes on the next turn of the event loop.
class NextTurn {
 public:
  explicit NextTurn(QObject* context) : context_(context) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting) {
    QMetaObject::invokeMethod(context_, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
  }
  void await_resume() const noexcept {}

 private:
  QObject* context_;
};

}  // namespace velmora
