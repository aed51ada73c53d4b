#include "model/QueuedCalls.h"

#include <utility>

namespace velmora {

void QueuedCalls::post(std::function<void()> call) {
  std::lock_guard guard(lock_);
  calls_.push_back(std::move(call));
  // Asked for under the lock, so the turns come in the order of the calls. By name, so that
  // nothing of ours is allocated for Qt's queue.
  QMetaObject::invokeMethod(this, "runNext", Qt::QueuedConnection);
}

void QueuedCalls::discardPending() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard guard(lock_);
    dropped.swap(calls_);
  }
}

void QueuedCalls::runNext() {
  std::function<void()> call;
  {
    std::lock_guard guard(lock_);
    if (calls_.empty()) return;
    call = std::move(calls_.front());
    calls_.pop_front();
  }
  call();
}

}  // namespace velmora
