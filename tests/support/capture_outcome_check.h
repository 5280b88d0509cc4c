// A capture's outcome in tests and benchmarks, where a failure is the test's failure.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "capture/capture_outcome.h"

namespace orv::test {

// What the capture took; a failed or abandoned capture raises std::runtime_error naming
// why, which fails the test.
template <class T>
T Took(TCaptureOutcome<T> outcome) {
  if (T* taken = Taken(outcome)) return std::move(*taken);
  const TCaptureFailure* failure = FailureOf(outcome);
  throw std::runtime_error(failure ? "the capture failed: " + failure->Reason
                                   : std::string("the capture was abandoned"));
}

// Why the capture failed; empty when it did not fail.
template <class T>
std::string Reason(const TCaptureOutcome<T>& outcome) {
  const TCaptureFailure* failure = FailureOf(outcome);
  return failure ? failure->Reason : std::string();
}

}  // namespace orv::test
