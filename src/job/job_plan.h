// What a job will do, told before any page loads (--dry-run): the zoom, the scale, the
// page and the device pixels, the parts it is taken in, its files and its time bound.
// No Qt.
#pragma once

#include <string>

#include "job/job.h"

namespace orv {

// One JSON object, without a line end.
std::string JobPlanJson(const Job& job);

}  // namespace orv
