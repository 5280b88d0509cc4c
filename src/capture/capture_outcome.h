// What a capture came to: what it took, or why it could not be trusted (the frame did not
// come in time, the engine left parts undrawn, the page changed meanwhile, it is too
// large, another capture is still running), or that it was abandoned because the window
// is closing (nothing to save and nothing to tell). Running out of memory is no outcome:
// it stays an exception (std::bad_alloc), as everywhere.
#pragma once

#include <cassert>
#include <string>
#include <variant>

namespace orv {

struct TCaptureFailure {
  std::string Reason;  // the message for the user
};
struct TCaptureAbandoned {};
// What a capture that only waits or writes elsewhere gives when it succeeds.
struct TCaptureDone {};

template <class T>
using TCaptureOutcome = std::variant<T, TCaptureFailure, TCaptureAbandoned>;

// The result, or null when the capture failed or was abandoned.
template <class T>
const T* Taken(const TCaptureOutcome<T>& outcome) {
  return std::get_if<T>(&outcome);
}
template <class T>
T* Taken(TCaptureOutcome<T>& outcome) {
  return std::get_if<T>(&outcome);
}
// The failure, or null when the capture succeeded or was abandoned.
template <class T>
const TCaptureFailure* FailureOf(const TCaptureOutcome<T>& outcome) {
  return std::get_if<TCaptureFailure>(&outcome);
}
template <class T>
bool Abandoned(const TCaptureOutcome<T>& outcome) {
  return std::holds_alternative<TCaptureAbandoned>(outcome);
}

// A failed or abandoned outcome passed on as one of another result (not for a success).
template <class U, class T>
TCaptureOutcome<U> PassedOn(const TCaptureOutcome<T>& outcome) {
  assert(!Taken(outcome));
  if (const TCaptureFailure* failure = FailureOf(outcome)) return *failure;
  return TCaptureAbandoned{};
}

}  // namespace orv
