/*
 * Suspends coroutines on timers and signals so the event loop keeps running. Until polls a
 * condition in timer turns, while TWake waits for the one signal its TWakeSignal sends on a
 * listened signal, a Notify call or the deadline. OnThread builds on TWake: the worker posts its
 * end to the application's thread, which wakes the coroutine to join. Timers and wake objects are
 * children of the lifetime object, so its destruction leaves the wait suspended.
 */
#include "mapview/async_wait.h"

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <coroutine>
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
  // Null when the lifetime object has already deleted its child timer, so it is not deleted twice.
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
    // A forever deadline reports -1 remaining, which the next check would take for expired.
    const qint64 left = deadline.isForever() ? turnMs : deadline.remainingTime();
    if (left <= 0) co_return false;
    turn->start(static_cast<int>(std::min<qint64>(left, std::max(1, turnMs))));
    co_await *turn;
  }
  co_return true;
}

TWakeSignal::TWakeSignal(QObject* parent) : QObject(parent) {
  FDeadline.setSingleShot(true);
  FDeadline.setTimerType(Qt::PreciseTimer);
  connect(&FDeadline, &QTimer::timeout, this, [this] { Wake(true); });
}

void TWakeSignal::Notify() { Wake(false); }

void TWakeSignal::Wake(bool timedOut) {
  if (!FWaiting) {
    if (!timedOut) FPending = true;  // looked at when the coroutine next waits
    return;
  }
  // Cleared before Woken goes out, so a second signal in the same turn is kept as pending instead
  // of waking the awaiter again.
  FWaiting = false;
  FTimedOut = timedOut;
  FDeadline.stop();
  emit Woken();
}

TWake::TWake(const QObject* lifetime) : FSignal(new TWakeSignal(const_cast<QObject*>(lifetime))) {}

TWake::~TWake() { delete FSignal.data(); }

void TWake::Notify() {
  if (FSignal) FSignal->Notify();
}

QCoro::Task<bool> TWake::Next(QDeadlineTimer deadline) {
  TWakeSignal* const wake = FSignal.data();
  // Its lifetime object is gone: the wait never resumes.
  if (!wake) co_await std::suspend_always{};
  // Looked at before the deadline: a signal that already came gives true even when the time is up.
  if (wake->FPending) {
    wake->FPending = false;
    co_return true;
  }
  if (deadline.hasExpired()) co_return false;
  wake->FWaiting = true;
  wake->FTimedOut = false;
  if (!deadline.isForever())
    wake->FDeadline.start(static_cast<int>(std::min<qint64>(deadline.remainingTime(), INT32_MAX)));
  co_await qCoro(wake, &TWakeSignal::Woken);
  co_return !wake->FTimedOut;
}

QCoro::Task<> OnThread(std::function<void()> work, const QObject* lifetime) {
  struct State {
    std::exception_ptr error;
    QPointer<TWakeSignal> wake;  // read on the application's thread only
  };
  TWake ended(lifetime);
  const auto state = std::make_shared<State>();
  state->wake = ended.Signal();
  std::function<void()> job = std::move(work);
  std::thread thread([state, job = std::move(job)] {
    try {
      job();
    } catch (...) {
      // Stored before the wake-up is posted and read only after the join, so the threads never
      // touch it at once; an exception leaving the thread would end the program.
      state->error = std::current_exception();
    }
    // Told on the application's thread, where the wait's objects live (and may be gone).
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [state] {
          if (state->wake) state->wake->Notify();
        },
        Qt::QueuedConnection);
  });
  co_await ended.Next(QDeadlineTimer(QDeadlineTimer::Forever));
  thread.join();
  if (state->error) std::rethrow_exception(state->error);
}

QCoro::Task<> Pause(int ms, const QObject* lifetime) {
  const TTurn turn(lifetime);
  turn->start(std::max(0, ms));
  co_await *turn;
}

}  // namespace orv
