#include "app/save_options.h"

#include <algorithm>

#include "common/limits.h"
#include "job/rule_book.h"
#include "job/value_text.h"

namespace orv {

namespace {
// How the messages name the fields: as their labels in the dialog.
constexpr const char* kDpiField = "DPI";
constexpr const char* kAreaField = "Area";
constexpr const char* kSheetField = "Sheet";
// The engine zooms a page up to 5 times: a sheet at its size up to 480 dpi.
constexpr double kMaxPageZoom = 5.0;
constexpr int kMaxSheetDpi = 480;
}  // namespace

TSaveOptionsOutcome ApplySaveOptions(const TSaveOptionsFields& fields, int32_t width,
                                     int32_t height, double deviceScale) {
  // The fields are the values of a job that the rule book reads as it reads the command
  // line's; the window draws at scale 1 and keeps its page, as a batch keeps its size.
  JobValues values;
  const bool noDpi = Trim(fields.Dpi).empty() || ParseInteger(fields.Dpi) == 0;
  if (!noDpi) values.Set("dpi", fields.Dpi, kDpiField);
  if (!Trim(fields.Sheet).empty()) {
    values.Set("paper", fields.Sheet, kSheetField);
    if (fields.Landscape) values.Set("landscape", "1", kSheetField);
  }
  const bool area = !Trim(fields.Area).empty();
  if (area) {
    if (width <= 0 || height <= 0)
      throw EJobError(std::string(kAreaField) + ": the page has no pixels (" +
                      std::to_string(width) + " x " + std::to_string(height) +
                      "); give it a width and a height first");
    values.Set("bbox", fields.Area, kAreaField);
    if (Trim(fields.Sheet).empty())
      values.Set("size", std::to_string(width) + "x" + std::to_string(height), "Size");
  }
  JobRules rules;
  rules.batch = true;
  rules.defaultsOnly = true;
  rules.labels = {{"dpi", kDpiField}, {"paper", kSheetField}, {"bbox", kAreaField}};
  const Job job = BuildJob(values, rules);

  TSaveOptionsOutcome outcome;
  outcome.Extras.WorldFile = fields.WorldFile;
  outcome.Extras.GeoTiff = fields.GeoTiff;
  outcome.Extras.Dpi = job.dpi;
  if (!Trim(fields.Sheet).empty() || area) {
    // The view holds the sheet's pixels (the window's pictures have the view's size at any
    // screen scale), and the page's zoom draws it at the sheet's DPI.
    const bool sheet = !Trim(fields.Sheet).empty();
    if (sheet && job.scale > kMaxPageZoom)
      Bad(kSheetField, fields.Sheet,
          "the window draws a sheet at its size up to " + std::to_string(kMaxSheetDpi) +
              " dpi (its page zoom goes up to " + NumberText(kMaxPageZoom) +
              "); give a lower DPI, or take it with the command line");
    const int32_t width = sheet ? PictureWidth(job) : job.width;
    const int32_t height = sheet ? PictureHeight(job) : job.height;
    // The window shows the page whole: its limits, not the command line's parts.
    if (!PictureSizeFits(width, height, deviceScale, TCaptureRoad::Window))
      Bad(area ? kAreaField : kSheetField, area ? fields.Area : fields.Sheet,
          PictureTooLargeMessage(width, height, deviceScale, TCaptureRoad::Window) +
              "; give a lower DPI or a smaller sheet");
    // The window takes a zoomed page in one piece (its parts follow the view's pixels).
    if (sheet && job.scale != 1.0 && std::max(width, height) * deviceScale > kMaxSurfaceSide)
      Bad(kSheetField, fields.Sheet,
          "the window draws a sheet at its DPI in one piece, at most " +
              std::to_string(kMaxSurfaceSide) + " device pixels a side, not " +
              std::to_string(width) + " x " + std::to_string(height) +
              "; give a lower DPI or a smaller sheet, or take it with the command line");
    outcome.Width = width;
    outcome.Height = height;
    if (sheet) outcome.PageZoom = job.scale;
  }
  if (area) {
    outcome.Place = job.place;
    outcome.Zoom = job.zoom;
  }
  return outcome;
}

}  // namespace orv
