// A map picture to make: what to draw, how big, from which service, into which files,
// when it is ready and how long it may take. Every front end (the window, the command
// line, a batch's CSV row or GeoJSON feature) describes its pictures as jobs, built and
// checked by the rule book (job/rule_book.h). No Qt.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "capture/part_plan.h"
#include "capture/picture_format.h"
#include "job/decorations.h"
#include "job/picture_sink.h"
#include "job/planner.h"

namespace orv {

enum class Service { China, Global };
enum class WaitMode { Quiet, Load, Fixed };

// When a job's page counts as ready, and how long the job may take.
struct Readiness {
  WaitMode mode = WaitMode::Quiet;
  int32_t waitMs = 0;  // WaitMode::Fixed: the time after the load event
  double timeoutSeconds = 60.0;
  bool allowPartial = false;
  std::string waitFor;  // a page expression that must be true too; empty: none
  // Where waitFor came from, for messages ("--wait-for expression").
  std::string waitForSource;
};

struct Job {
  // What to draw: the map page of `place` at `zoom`. An area is planned into these.
  std::string place;
  int32_t zoom = 10;
  Service service = Service::China;
  // Replaces the service's template from the settings file when set.
  std::optional<std::string> urlTemplate;
  // The area asked for (with its margin), when the job was planned from one.
  std::optional<GeoBox> area;
  // The map page's address, settled from the template and the place and zoom.
  std::string mapUrl;

  // How big: the page in its own (CSS) pixels, drawn at `scale` device pixels per pixel.
  int32_t width = 640;
  int32_t height = 480;
  double scale = 1.0;
  // The picture's device pixels where a sheet keeps fewer than its page has at the scale:
  // its page of whole CSS pixels reaches up to a CSS pixel beyond the sheet (see
  // SheetPageSide), which the picture leaves out at the right and the bottom. 0: the page
  // times the scale.
  int32_t pictureWidth = 0, pictureHeight = 0;
  // The parts a page larger than one frame is taken in; none: one piece.
  std::optional<TBandPlan> parts;
  // Dots per inch written into the file; 0: none, and the file is what it was.
  int32_t dpi = 0;

  // Into which files.
  std::string output;
  OutputFormat format = OutputFormat::Png;
  bool worldFile = false;
  bool metadata = false;
  // Drawn over the map: title, attribution, scale bar, north arrow, overlays.
  Decorations decorations;
  // Takes the picture instead of `output` (an atlas's PDF, whose page it is); none: the
  // picture is written to `output`.
  std::shared_ptr<TPictureSink> sink;

  Readiness readiness;
  // Further tries of a job that failed for a reason that may pass.
  int32_t retries = 1;

  // How the report and the messages name the job: a feature's name (--name-field), and
  // the zoom and scale chosen for it ("zoom 14, scale 1.37, 4000 x 2731 pixels").
  std::string name;
  std::string planText;
};

std::string ServiceName(Service service);  // "china", "global"

// The picture's device pixels: the page's at the scale, or the sheet's where it keeps fewer.
int32_t PictureWidth(const Job& job);
int32_t PictureHeight(const Job& job);

}  // namespace orv
