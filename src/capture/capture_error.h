// Inside the capture library only: its steps raise these where a capture cannot go on, and
// each public coroutine turns them into its outcome (capture_outcome.h) at one place.
#pragma once

#include <qcoro/qcorotask.h>

#include <utility>

#include "capture/capture_outcome.h"
#include "common/errors.h"

namespace orv {

class ECaptureError : public Exception {
  using Exception::Exception;
};

class ECaptureAbandoned : public ECaptureError {
  using ECaptureError::ECaptureError;
};

// An outcome back in the raising form, inside a step that raises.
template <class T>
T TakenOrRaise(TCaptureOutcome<T> outcome) {
  if (T* taken = Taken(outcome)) return std::move(*taken);
  if (const TCaptureFailure* failure = FailureOf(outcome)) throw ECaptureError(failure->Reason);
  throw ECaptureAbandoned("The capture was abandoned");
}

// The task's result as an outcome. (co_return, never co_await, inside a handler.)
template <class T>
QCoro::Task<TCaptureOutcome<T>> AsOutcome(QCoro::Task<T> task) {
  try {
    T taken = co_await std::move(task);
    co_return taken;
  } catch (const ECaptureAbandoned&) {
    co_return TCaptureAbandoned{};
  } catch (const ECaptureError& e) {
    co_return TCaptureFailure{e.Message()};
  }
}

inline QCoro::Task<TCaptureOutcome<TCaptureDone>> AsOutcome(QCoro::Task<> task) {
  try {
    co_await std::move(task);
    co_return TCaptureDone{};
  } catch (const ECaptureAbandoned&) {
    co_return TCaptureAbandoned{};
  } catch (const ECaptureError& e) {
    co_return TCaptureFailure{e.Message()};
  }
}

}  // namespace orv
