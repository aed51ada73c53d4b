#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace velmora {

// Calls handed from any thread to the thread this object lives on, run there one per turn of
// its event loop, in the order they were posted. What a call captured changes hands under a
// mutex, in plain sight of race checkers; Qt's own queue orders it as well, but its locks are
// futexes that such checkers cannot see.
class QueuedCalls : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  void post(std::function<void()> call);
  // Drops every call not yet run.
  void discardPending();

 private:
  Q_INVOKABLE void runNext();

  std::mutex lock_;
  std::deque<std::function<void()>> calls_;
};

}  // namespace velmora
