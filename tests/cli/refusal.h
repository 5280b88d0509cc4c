// What a job rule refused, for tests that compare messages: the message of the EJobError
// the call raised, or "(accepted)".
#pragma once

#include <functional>
#include <string>

#include "job/job_error.h"

namespace orv::test {

inline std::string RefusalOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EJobError& e) {
    return e.Message();
  }
  return "(accepted)";
}

}  // namespace orv::test
