#include "app/save_options.h"

#include "common/limits.h"
#include "job/planner.h"
#include "job/rule_book.h"
#include "job/value_text.h"

namespace orv {

namespace {
// How the messages name the fields: as their labels in the dialog.
constexpr const char* kDpiField = "DPI";
constexpr const char* kAreaField = "Area";
constexpr const char* kSheetField = "Sheet";

int32_t DpiOf(std::string_view text) {
  if (Trim(text).empty() || ParseInteger(text) == 0) return 0;
  return ParseDpi(kDpiField, text);
}
}  // namespace

TSaveOptionsOutcome ApplySaveOptions(const TSaveOptionsFields& fields, int32_t width,
                                     int32_t height, double deviceScale) {
  TSaveOptionsOutcome outcome;
  outcome.Extras.WorldFile = fields.WorldFile;
  outcome.Extras.GeoTiff = fields.GeoTiff;
  outcome.Extras.Dpi = DpiOf(fields.Dpi);

  if (!Trim(fields.Sheet).empty()) {
    const Paper paper = ParsePaper(kSheetField, fields.Sheet);
    if (outcome.Extras.Dpi == 0)
      Bad(kSheetField, fields.Sheet, "give the printer's resolution too, such as a DPI of 300");
    const Pixels sheet = SheetPixels(paper, outcome.Extras.Dpi, fields.Landscape);
    // The window shows the page whole: its limits, not the command line's bands.
    if (!PictureSizeFits(sheet.width, sheet.height, deviceScale, TCaptureRoad::Window))
      Bad(kSheetField, fields.Sheet,
          PictureTooLargeMessage(sheet.width, sheet.height, deviceScale, TCaptureRoad::Window) +
              "; give a lower DPI or a smaller sheet");
    width = sheet.width;
    height = sheet.height;
    outcome.Width = width;
    outcome.Height = height;
  }

  if (!Trim(fields.Area).empty()) {
    const GeoBox box = ParseBbox(kAreaField, fields.Area);
    if (width <= 0 || height <= 0)
      throw EJobError(std::string(kAreaField) + ": the page has no pixels (" +
                      std::to_string(width) + " x " + std::to_string(height) +
                      "); give it a width and a height first");
    // The window draws one device pixel per page pixel as the map asks: scale 1. The
    // page keeps its size and the zoom is the sharpest that shows the whole area on it.
    const AreaPlan plan = PlanAreaAtScale(kAreaField, box, width, height, 1.0);
    outcome.Place = PlaceText(plan.centre);
    outcome.Zoom = plan.zoom;
    outcome.Width = plan.width;
    outcome.Height = plan.height;
  }
  return outcome;
}

}  // namespace orv
