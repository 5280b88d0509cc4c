/*
 * Suspends a coroutine on a single-shot QTimer so that the event loop keeps running meanwhile.
 * Until checks a condition between timer turns, OnThread starts a worker and uses Until to wait
 * for its flag, and Pause is a single turn.
 */
#include "mapview/async_wait.h"

#include <qcoro/qcorotimer.h>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>

namespace orv {

namespace {
// A single-shot timer that goes with `lifetime`, else with the wait's frame.
class TTurn {
 public:
  explicit TTurn(const QObject* lifetime) : FTimer(new QTimer(const_cast<QObject*>(lifetime))) {
    FTimer->setSingleShot(true);
  }
  // The pointer is null if the lifetime object has already deleted the timer, so it is not deleted
  // twice.
  ~TTurn() { delete FTimer.data(); }
  TTurn(const TTurn&) = delete;
  TTurn& operator=(const TTurn&) = delete;
  QTimer* operator->() const { return FTimer.data(); }
  QTimer& operator*() const { return *FTimer; }

 private:
  QPointer<QTimer> FTimer;
};
}  // namespace

QCoro::Task<bool> Until(std::function<bool()> done, QDeadlineTimer deadline,
                        const QObject* lifetime, int turnMs) {
  const TTurn turn(lifetime);
  while (!done()) {
    const qint64 left = deadline.isForever() ? turnMs : deadline.remainingTime();
    if (left <= 0) co_return false;
    // With 3 ms left and turns of 5, the timer runs for 3.
    turn->start(static_cast<int>(std::min<qint64>(left, std::max(1, turnMs))));
    co_await *turn;
  }
  co_return true;
}

QCoro::Task<> OnThread(std::function<void()> work, const QObject* lifetime) {
  struct State {
    std::atomic<bool> done{false};
    std::exception_ptr error;
  };
  const auto state = std::make_shared<State>();
  std::function<void()> job = std::move(work);
  std::thread thread([state, job = std::move(job)] {
    try {
      job();
    } catch (...) {
      state->error = std::current_exception();
    }
    // Set last, so error is complete once the waiter sees the flag, and join has almost nothing
    // left to wait for.
    state->done = true;
  });
  co_await Until([&] { return state->done.load(); }, QDeadlineTimer(QDeadlineTimer::Forever),
                 lifetime);
  thread.join();
  if (state->error) std::rethrow_exception(state->error);
}

QCoro::Task<> Pause(int ms, const QObject* lifetime) {
  const TTurn turn(lifetime);
  // Zero or less still gives the event loop a turn.
  turn->start(std::max(0, ms));
  co_await *turn;
}

}  // namespace orv
