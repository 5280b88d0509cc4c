// `orvanta serve`: the render service's process. Checks its options, starts the engine as
// the other commands do, listens, tells where, takes requests until SIGTERM or SIGINT,
// drains within the grace time and exits 0.
#pragma once

#include "cli/job_list_run.h"

namespace orv::serve {

// The exit status.
int RunServeCommand(const cli::CommandSetting& setting);

}  // namespace orv::serve
