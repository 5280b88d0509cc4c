// The rule book: builds and checks one job from the values of any source (the command
// line's options, a job file's row, a GeoJSON feature, the window's fields), with the same
// rules and the same messages. What the rules settle (the zoom and scale of an area, the
// file's format) the runner takes as it is: it never checks again. No Qt.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "job/field_rules.h"
#include "job/job.h"
#include "job/job_values.h"

namespace orv {

// The map services of the settings file: their URL templates and the signals their pages
// give when the map is drawn ([Maps] China=, Global=, ChinaWaitFor=, GlobalWaitFor=).
struct MapServices {
  std::string china, global;
  std::string chinaWaitFor, globalWaitFor;
  std::string source;  // the settings file's name, for messages
  // The attribution each service's maps must show ([Maps] ChinaAttribution=,
  // GlobalAttribution=); empty: the page's own attribution control is read.
  std::string chinaAttribution = {}, globalAttribution = {};
};

// Reads and checks an overlay file (--overlay), raising EJobError that starts with `what`
// and names the file and the place in it.
using OverlayReader = std::function<std::shared_ptr<const TOverlay>(const std::string& what,
                                                                    const std::string& file)>;

struct JobRules {
  // The names --size and a size cell accept ("Name(W*H)" entries).
  std::vector<std::string> sizeList = BuiltInSizeList();
  // A job of a batch: every page of the run is drawn at the one scale of its process, so
  // an area is fitted at that scale, and values inherited from the command line are the
  // defaults under the job's own.
  bool batch = false;
  // Only a batch's defaults: no place and no output yet, each job brings its own.
  bool defaultsOnly = false;
  // How messages about the job as a whole begin ("line 3"); empty: they name options.
  std::string where;
  // How the source names fields it did not give (the window: "dpi" is "DPI"); a field
  // not here is named as the command line's option.
  std::map<std::string, std::string, std::less<>> labels;
  // The services a job's page comes from; without them no map address is settled.
  std::optional<MapServices> services;
  // Without it an overlay is refused.
  OverlayReader readOverlay;
};

// The job the values describe: parsed, checked against the engine's and the file formats'
// limits, and planned (an area, a sheet or a map scale gives the place, zoom, scale and
// page size). Raises EJobError whose message starts with the `what` of the value at fault.
Job BuildJob(const JobValues& values, const JobRules& rules);

}  // namespace orv
