/*
 * Turns parsed option values into the place, zoom, scale and page size of a picture job. For the
 * command line, ReadAreaOptions parses and cross-checks the values into cl.area, then either
 * converts a batch's page size or has a planner from area_plan compute the capture, which
 * ApplyPlan copies into cl.job. The job must already hold the place, size and scale from the other
 * options, because they are read here as defaults. PlanBatchArea does the same for one area of a
 * batch, using the margin and sides kept in AreaOptions and the job's own scale.
 */
#include "cli/area_options.h"

#include <charconv>
#include <cmath>

#include "cli/command_line.h"
#include "cli/option_text.h"
#include "common/limits.h"

namespace orv::cli {

namespace {

int32_t PictureSide(std::string_view what, std::string_view text) {
  const std::optional<int64_t> n = ParseInteger(text);
  // The range is checked on the 64-bit value, so the cast below cannot lose digits.
  if (!n || *n < 1 || *n > 65536) Bad(what, text, "give a whole number of pixels from 1 to 65536");
  return static_cast<int32_t>(*n);
}

// Replaces the job's place, zoom, scale and both sides together, since they only make the planned
// picture in combination. The job takes the page's sides, not the picture's: a plan 4000 pixels
// wide at scale 2 sets job.width to 2000.
void ApplyPlan(JobOptions& job, const AreaPlan& plan) {
  job.place = PlaceText(plan.centre);
  job.zoom = plan.zoom;
  job.scale = plan.scale;
  job.width = plan.pageWidth;
  job.height = plan.pageHeight;
}

}  // namespace

// Zero has to be refused here, because ReadAreaOptions takes a job.dpi of 0 to mean that no
// resolution was given.
int32_t ParseDpi(std::string_view what, std::string_view text) {
  const std::optional<int64_t> dpi = ParseInteger(text);
  if (!dpi || *dpi < 1 || *dpi > 10000)
    Bad(what, text, "the DPI must be a whole number from 1 to 10000");
  return static_cast<int32_t>(*dpi);
}

namespace {
void ReadAreaOptions(const std::map<std::string, std::string>& values, CommandLine& cl) {
  const auto has = [&](const char* name) { return values.count(name) != 0; };
  // Throws std::out_of_range for an absent option, so a call to has() must come first.
  const auto opt = [&](const char* name) -> std::string_view { return values.at(name); };
  AreaOptions& area = cl.area;
  JobOptions& job = cl.job;
  const bool capture = cl.command == Command::Capture;

  // Read before --paper and --map-scale, which both need the resolution to work out pixels.
  if (has("dpi")) job.dpi = ParseDpi("--dpi", opt("dpi"));
  area.landscape = has("landscape");
  if (has("paper")) {
    const Paper paper = ParsePaper("--paper", opt("paper"));
    area.paper = paper;
    if (!job.dpi)
      Bad("--paper", opt("paper"), "give the printer's resolution too, such as --dpi 300");
    area.sheet = SheetPixels(paper, job.dpi, area.landscape);
    if (has("size") || has("width") || has("height"))
      throw ECommandLineError(
          "--paper sets the picture's size: give no --size, --width or --height");
  } else if (area.landscape && capture) {  // a batch's paper column may take it
    throw ECommandLineError("--landscape turns the paper: it needs --paper");
  }
  if (has("width")) area.width = PictureSide("--width", opt("width"));
  if (has("height")) area.height = PictureSide("--height", opt("height"));
  // --size has already gone into job.width and job.height, so together with a side it would leave
  // two answers for the same length.
  if (has("size") && (area.width || area.height))
    throw ECommandLineError("Give --size or --width/--height, not both");
  if (has("margin")) {
    std::string_view m = Trim(opt("margin"));
    const bool percent = m.ends_with('%');
    if (percent) m.remove_suffix(1);
    const std::optional<double> v = ParseNumber(m);
    // With a percent sign the limit is 100, without it 1, so "10%" and "0.1" both store 0.1. A
    // bare "10" is refused instead of being read as ten times the area.
    if (!v || *v < 0 || *v > (percent ? 100 : 1))
      Bad("--margin", opt("margin"),
          "give the margin around the area as a percentage of its size, such as 10%");
    area.margin = percent ? *v / 100 : *v;
  }
  if (has("name-field")) {
    area.nameField = std::string(Trim(opt("name-field")));
    // A capture makes a single picture, so the option is refused there as well as when only blanks
    // are given.
    if (capture || area.nameField.empty())
      Bad("--name-field", opt("name-field"),
          "names the property that names each picture of a GeoJSON batch");
  }
  if (has("bbox")) {
    area.bbox = ParseBbox("--bbox", opt("bbox"));
    if (!capture)
      throw ECommandLineError(
          "--bbox works with \"capture\"; a batch's job file takes a bbox column");
    // ApplyPlan would overwrite all of these with the plan's values, so they are refused instead
    // of being silently dropped.
    for (const char* other : {"place", "zoom", "scale", "map-scale"})
      if (has(other))
        throw ECommandLineError(
            std::string("--bbox sets the place, zoom and scale itself: give no --") + other);
  }
  if (has("map-scale")) {
    const std::optional<double> s = ParseNumber(opt("map-scale"));
    if (!s || *s < 1 || *s > 1e9)
      Bad("--map-scale", opt("map-scale"),
          "give the map scale's denominator, such as 25000 for 1:25000");
    area.mapScale = *s;
    if (!capture)
      throw ECommandLineError(
          "--map-scale works with \"capture\": a batch draws every page at one device scale");
    if (!job.dpi)
      Bad("--map-scale", opt("map-scale"), "give the printer's resolution, such as --dpi 300");
    for (const char* other : {"zoom", "scale"})
      if (has(other))
        throw ECommandLineError(
            std::string("--map-scale sets the zoom and scale itself: give no --") + other);
  }
  if (!capture) {
    // A batch's pages: the sheet, else the size along one side.
    if (area.sheet || area.width || area.height) {
      if (area.sheet || (area.width && area.height)) {
        const Pixels p = area.sheet.value_or(Pixels{*area.width, *area.height});
        // The sides asked for are device pixels while the job holds page pixels, hence the
        // division: 4000 at scale 2 gives a page of 2000. The lower bound of 1 matters for tiny
        // sides, as 1 pixel at scale 8 would round to 0.
        job.width = std::max<int32_t>(1, static_cast<int32_t>(std::lround(p.width / job.scale)));
        job.height = std::max<int32_t>(1, static_cast<int32_t>(std::lround(p.height / job.scale)));
      } else if (area.width) {
        // With one side given, the job's other side keeps the value it had.
        job.width =
            std::max<int32_t>(1, static_cast<int32_t>(std::lround(*area.width / job.scale)));
      } else {
        job.height =
            std::max<int32_t>(1, static_cast<int32_t>(std::lround(*area.height / job.scale)));
      }
    }
    return;
  }

  // The picture's pixels asked for: the sheet, --size (its pixels at scale 1), or one side.
  std::optional<int32_t> width = area.width, height = area.height;
  if (area.sheet) {
    width = area.sheet->width;
    height = area.sheet->height;
  } else if (has("size")) {
    // --scale is refused beside --bbox and --map-scale, so in both planning branches these page
    // sides can stand for picture pixels.
    width = job.width;
    height = job.height;
  }
  // Without an area the margin would have no effect, so it is reported.
  if (area.margin > 0 && !area.bbox)
    throw ECommandLineError("--margin grows an area: give --bbox (or a batch of areas)");
  if (area.bbox) {
    // The margin is added before planning, so the pixels asked for cover the grown area. On a
    // sheet both sides are fixed and extra map fills the spare side; otherwise a missing side
    // follows the area's shape.
    const GeoBox box = GrowBox(*area.bbox, area.margin);
    const AreaPlan plan = area.sheet ? PlanAreaOnSheet("--bbox with --paper", box, *width, *height)
                                     : PlanArea("--bbox", box, width, height);
    ApplyPlan(job, plan);
    // The area's centre serves as the place, so the job counts as having one although --place is
    // refused with --bbox.
    cl.placeGiven = true;
    area.planText = PlanText(plan);
  } else if (area.mapScale > 0) {
    if (!width || !height)
      throw ECommandLineError("--map-scale needs the picture's size: --paper or --size");
    LatLon centre{};
    try {
      // The map scale holds at one latitude only, so the place must resolve to coordinates before
      // planning. A failure is raised again under the option names the user typed.
      centre = PlaceForWorldFile(job.place, "map scale");
    } catch (const Exception& e) {
      Bad("--map-scale with --place", job.place, e.Message());
    }
    const AreaPlan plan =
        PlanMapScale("--map-scale", centre, area.mapScale, job.dpi, *width, *height);
    ApplyPlan(job, plan);
    area.planText = PlanText(plan);
  } else if (area.sheet) {
    // The sheet's pixels are stored below as page sides, and a --scale would multiply them past
    // the sheet.
    if (has("scale"))
      throw ECommandLineError(
          "--paper sets the picture's pixels; to have the scale follow, give --bbox or "
          "--map-scale");
    job.width = area.sheet->width;
    job.height = area.sheet->height;
  } else if (area.width || area.height) {
    job.width = area.width.value_or(job.width);
    job.height = area.height.value_or(job.height);
  }
}

}  // namespace

void ApplyAreaOptions(const std::map<std::string, std::string>& values, CommandLine& cl) {
  ReadAreaOptions(values, cl);
  // A sheet or a side given here has not met the size limits yet.
  const JobOptions& job = cl.job;
  // Runs after all branches, on the job as it will be used. Planned captures have met the same
  // limits in the planners; sides copied or converted directly are checked only here.
  if (!PictureSizeFits(job.width, job.height, job.scale, TCaptureRoad::CommandLine))
    throw ECommandLineError(
        (cl.area.sheet ? std::string("--paper") : std::string("--width/--height")) + ": " +
        PictureTooLargeMessage(job.width, job.height, job.scale, TCaptureRoad::CommandLine));
}

std::string PlanBatchArea(std::string_view what, JobOptions& job, const GeoBox& box,
                          const AreaOptions& area, std::optional<Pixels> sheet,
                          std::optional<Pixels> size) {
  std::optional<int32_t> width, height;
  // A sheet wins over a size, and either one wins over the command line's sides.
  if (sheet) size = sheet;
  if (size) {
    width = size->width;
    height = size->height;
  } else if (area.width || area.height) {
    width = area.width;
    height = area.height;
  } else {
    // The job's width is in page pixels, while the planner expects device pixels.
    width = DeviceSide(job.width, job.scale);
  }
  // A line along a parallel or a meridian has no height or width of its own.
  if (BoxSpanY(box) == 0 && !height) height = DeviceSide(job.height, job.scale);
  if (BoxSpanX(box) == 0 && !width) width = DeviceSide(job.width, job.scale);
  const GeoBox grown = GrowBox(box, area.margin);
  AreaPlan plan;
  // A point fits a page at any zoom, so PlanAreaAtScale would pick the sharpest level; the job's
  // zoom is kept instead.
  if (BoxSpanX(box) == 0 && BoxSpanY(box) == 0) {
    // A point: centred at the command line's zoom, at the picture's size.
    plan.zoom = job.zoom;
    plan.scale = job.scale;
    plan.pageWidth =
        width ? std::max(1, static_cast<int32_t>(std::lround(*width / job.scale))) : job.width;
    plan.pageHeight =
        height ? std::max(1, static_cast<int32_t>(std::lround(*height / job.scale))) : job.height;
    plan.width = DeviceSide(plan.pageWidth, plan.scale);
    plan.height = DeviceSide(plan.pageHeight, plan.scale);
    plan.centre = BoxCentre(box);
    // This plan is built by hand, so it needs the size check that PlanAreaAtScale makes for the
    // others.
    if (!PictureSizeFits(plan.pageWidth, plan.pageHeight, plan.scale, TCaptureRoad::CommandLine))
      throw ECommandLineError(std::string(what) + ": " +
                              PictureTooLargeMessage(plan.pageWidth, plan.pageHeight, plan.scale,
                                                     TCaptureRoad::CommandLine));
  } else {
    plan = PlanAreaAtScale(what, grown, width, height, job.scale);
  }
  // The job changes only after planning has succeeded; a raised error leaves it as it was.
  ApplyPlan(job, plan);
  return PlanText(plan);
}

}  // namespace orv::cli
