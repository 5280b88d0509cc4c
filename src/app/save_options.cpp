#include "app/save_options.h"

#include <algorithm>
#include <cmath>

#include "common/limits.h"
#include "job/rule_book.h"
#include "job/value_text.h"

namespace orv {

namespace {
// How the messages name the fields: as their labels in the dialog.
constexpr const char* kDpiField = "DPI";
constexpr const char* kAreaField = "Area";
constexpr const char* kSheetField = "Sheet";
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
    // The view holds the picture's pixels at the screen's scale; the page's zoom makes up
    // the rest of the sheet's scale.
    const bool sheet = !Trim(fields.Sheet).empty();
    const auto view = [deviceScale](int32_t pixels) {
      return std::max<int32_t>(1, static_cast<int32_t>(std::lround(pixels / deviceScale)));
    };
    const int32_t width = sheet ? view(PictureWidth(job)) : job.width;
    const int32_t height = sheet ? view(PictureHeight(job)) : job.height;
    // The window shows the page whole: its limits, not the command line's parts.
    if (!PictureSizeFits(width, height, deviceScale, TCaptureRoad::Window))
      Bad(area ? kAreaField : kSheetField, area ? fields.Area : fields.Sheet,
          PictureTooLargeMessage(width, height, deviceScale, TCaptureRoad::Window) +
              "; give a lower DPI or a smaller sheet");
    outcome.Width = width;
    outcome.Height = height;
    if (sheet) outcome.PageZoom = job.scale / deviceScale;
  }
  if (area) {
    outcome.Place = job.place;
    outcome.Zoom = job.zoom;
  }
  return outcome;
}

}  // namespace orv
