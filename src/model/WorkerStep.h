#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "model/QueuedCalls.h"

namespace velmora {

// Awaited on the main thread: runs `work` on a thread of its own and resumes the awaiting
// coroutine through `calls` (on their thread) with the result, or rethrows what the work threw.
// The calls must outlive the work (the model waits for its runs before it goes away).
template <class Work>
class WorkerStep {
 public:
  using Result = std::invoke_result_t<Work&>;

  WorkerStep(QueuedCalls& calls, Work work) : calls_(&calls), work_(std::move(work)) {}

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
      calls_->post([waiting] { waiting.resume(); });
    }).detach();
  }

  Result await_resume() {
    if (error_) std::rethrow_exception(error_);
    if constexpr (!std::is_void_v<Result>) return std::move(*result_);
  }

 private:
  using Stored = std::conditional_t<std::is_void_v<Result>, char, Result>;
  QueuedCalls* calls_;
  Work work_;
  std::optional<Stored> result_;
  std::exception_ptr error_;
};

template <class Work>
WorkerStep<Work> onWorker(QueuedCalls& calls, Work work) {
  return WorkerStep<Work>(calls, std::move(work));
}

// Awaited on the main thread: resumes on a later turn of the event loop.
class NextTurn {
 public:
  explicit NextTurn(QueuedCalls& calls) : calls_(&calls) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting) {
    calls_->post([waiting] { waiting.resume(); });
  }
  void await_resume() const noexcept {}

 private:
  QueuedCalls* calls_;
};

}  // namespace velmora
