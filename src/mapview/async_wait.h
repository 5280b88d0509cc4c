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
#include <functional>

namespace orv {

// How often a wait looks at its condition: short enough that a frame or an answer is taken
// within a few milliseconds of its arrival.
constexpr int kWaitTurnMs = 5;

// Resumes in turns of `turnMs` until `done` is true (looked at first, then after each turn)
// or the deadline passes; false at the deadline. What `done` raises is raised to the caller.
// With a `lifetime` object the wait ends with it: once that object is gone the wait never
// resumes, so no code of a waiting coroutine runs on what was destroyed under it.
QCoro::Task<bool> Until(std::function<bool()> done,
                        QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever),
                        const QObject* lifetime = nullptr, int turnMs = kWaitTurnMs);

// Resumes after `ms` milliseconds (never, when `lifetime` goes first).
QCoro::Task<> Pause(int ms, const QObject* lifetime = nullptr);

// Runs `work` on a thread of its own and resumes once it has ended, raising what it raised
// (a thread that cannot be started raises std::system_error). `work` must not touch Qt's
// widgets.
QCoro::Task<> OnThread(std::function<void()> work, const QObject* lifetime = nullptr);

}  // namespace orv
