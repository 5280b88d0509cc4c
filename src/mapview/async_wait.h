// Waiting without blocking: the waiting coroutine is suspended and resumed by a timer of its
// own, so the application's one event loop goes on serving input, frames, other pages and
// a close meanwhile. Nothing here runs an event loop.
//
// The rules that keep a suspended wait safe (a wait resumes whatever happened meanwhile):
// the wait's state lives in its frame; an object the caller reads after the wait is one
// its frame owns or one checked through a QPointer; and every wait also listens to a stop
// and a deadline owned by its job, so none waits on a sender that is gone.
// And for the compiler (GCC 12), which destroys some temporaries of a co_await expression
// twice and lets a lambda reach a parameter as passed rather than the frame's copy: a
// lambda that owns anything (captures by value more than pointers and references) is
// put into a named local before the co_await, never written inside it; and a lambda
// inside a coroutine names locals, never parameters (copied into a local first).
#pragma once

#include <qcoro/qcorotask.h>
#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

namespace orv {

// How often a wait looks at its condition: short enough that a frame or an answer is taken
// within a few milliseconds of its arrival.
constexpr int kWaitTurnMs = 5;

// A poll: resumes in turns of `turnMs` until `done` is true (looked at first, then after
// each turn) or the deadline passes; false at the deadline. For conditions that no signal
// tells of (a frame counted on the render thread); where a signal exists, TWake awaits it.
// What `done` raises is raised to the caller.
// With a `lifetime` object the wait ends with it: once that object is gone the wait never
// resumes, so no code of a waiting coroutine runs on what was destroyed under it.
QCoro::Task<bool> Until(std::function<bool()> done,
                        QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever),
                        const QObject* lifetime = nullptr, int turnMs = kWaitTurnMs);

// Resumes after `ms` milliseconds (never, when `lifetime` goes first).
QCoro::Task<> Pause(int ms, const QObject* lifetime = nullptr);

class TWakeSignal;

// One coroutine's wake-up from several signals: it listens to them, and Next() resumes once
// any has come since the last Next() ended (also one that came while the coroutine was not
// waiting), or at a deadline. The coroutine then looks again at what it waits for.
// QCoro 0.8's signal awaiter is reached through a queued connection, and Qt delivers a queued
// call even after its connection has gone, so a signal that came twice (or a signal and the
// awaiter's own timeout) in one turn of the loop would reach an awaiter that no longer exists.
// Here the awaited signal is sent once a wait, and the deadline is a timer of our own that
// sends that same signal.
// With a `lifetime` object a wait ends with it, as for Until().
class TWake {
 public:
  explicit TWake(const QObject* lifetime = nullptr);
  ~TWake();
  TWake(const TWake&) = delete;
  TWake& operator=(const TWake&) = delete;

  // From now on, `signal` of `sender` wakes the coroutine (while both live).
  template <typename Sender, typename SignalFn>
  void Listen(const Sender* sender, SignalFn signal);
  // Something the coroutine waits for may have changed (for changes no signal tells of).
  void Notify();
  // True once a signal came (or had come since the last Next), false at the deadline.
  QCoro::Task<bool> Next(QDeadlineTimer deadline);
  // The object whose Notify() wakes this wait; null once its lifetime object is gone. Only
  // for the application's thread.
  QPointer<TWakeSignal> Signal() const { return FSignal; }

 private:
  QPointer<TWakeSignal> FSignal;
};

class TWakeSignal : public QObject {
  Q_OBJECT
 public:
  explicit TWakeSignal(QObject* parent);
  void Notify();

 signals:
  // Once for each wait: when a signal came or the deadline passed.
  void Woken();

 private:
  friend class TWake;
  void Wake(bool timedOut);
  bool FWaiting = false;
  bool FPending = false;
  bool FTimedOut = false;
  QTimer FDeadline;
};

template <typename Sender, typename SignalFn>
void TWake::Listen(const Sender* sender, SignalFn signal) {
  if (FSignal) QObject::connect(sender, signal, FSignal.data(), &TWakeSignal::Notify);
}

// Runs `work` on a thread of its own and resumes once it has ended (told by the thread, not
// polled), raising what it raised (a thread that cannot be started raises std::system_error).
// `work` must not touch Qt's widgets.
QCoro::Task<> OnThread(std::function<void()> work, const QObject* lifetime = nullptr);

}  // namespace orv
