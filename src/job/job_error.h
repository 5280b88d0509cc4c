// The one error of the job rules: a job that cannot be made as asked. Its message names
// where the value came from (an option, a job file's cell, a feature, a window's field, a
// request's parameter) and the value, so each front end shows it as it is.
#pragma once

#include "common/errors.h"

namespace orv {

class EJobError : public Exception {
  using Exception::Exception;
};

}  // namespace orv
