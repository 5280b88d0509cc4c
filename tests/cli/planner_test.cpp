// Pictures planned from an area, a sheet or a map scale: zoom, scale, size and refusals,
// checked against the extent worked out here again from the plan.
#include "job/planner.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include <sstream>

#include "cli/batch_jobs.h"
#include "cli/command_line.h"
#include "cli/refusal.h"

using namespace orv;
using namespace orv::cli;
using orv::test::RefusalOf;

namespace {

constexpr double kPi = std::numbers::pi;
double WorldX(double lon) { return (lon + 180) / 360; }  // 0..1 from west to east
double WorldY(double lat) {                              // 0..1 from north to south
  return 0.5 - std::log(std::tan(kPi / 4 + lat * kPi / 360)) / (2 * kPi);
}

// How far (in the picture's pixels) each edge of what the plan shows lies from the box's,
// positive where the picture shows more than the box.
struct Edges {
  double west, east, north, south;
};
Edges EdgeOffsets(const AreaPlan& p, const GeoBox& box) {
  const double perWorld = 256 * std::ldexp(1.0, p.zoom) * p.scale;  // picture pixels
  const double cx = WorldX(p.centre.lon), cy = WorldY(p.centre.lat);
  double west = WorldX(box.west), east = WorldX(box.east);
  if (box.west > box.east) east += 1;
  // The copy of the box nearest the centre.
  while (west > cx) west -= 1, east -= 1;
  while (east < cx) west += 1, east += 1;
  return {(west - (cx - p.width / 2.0 / perWorld)) * perWorld,
          ((cx + p.width / 2.0 / perWorld) - east) * perWorld,
          (WorldY(box.north) - (cy - p.height / 2.0 / perWorld)) * perWorld,
          ((cy + p.height / 2.0 / perWorld) - WorldY(box.south)) * perWorld};
}

const GeoBox kSanya{109.4, 18.2, 109.6, 18.3};
const GeoBox kAcross{170, -20, -170, -10};  // over the antimeridian
const GeoBox kTall{10, 40, 10.5, 48};

TEST(AreaPlan, TheAreaFillsThePictureExactlyAtTheSharpestZoom) {
  struct Case {
    const char* name;
    GeoBox box;
    std::optional<int32_t> width, height;
  } cases[] = {
      {"by width", kSanya, 4000, std::nullopt},
      {"by height", kSanya, std::nullopt, 1000},
      {"across the antimeridian", kAcross, 2000, std::nullopt},
      {"tall", kTall, std::nullopt, 3000},
      {"small picture", kSanya, 300, std::nullopt},
      {"whole-scale 1", GeoBox{0, 0, 45, 40.97989806962013}, 1024, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AreaPlan p = PlanArea("--bbox", c.box, c.width, c.height);
    EXPECT_EQ(p.width, c.width.value_or(p.width));
    EXPECT_EQ(p.height, c.height.value_or(p.height));
    EXPECT_EQ(p.width, DeviceSide(p.pageWidth, p.scale));
    EXPECT_EQ(p.height, DeviceSide(p.pageHeight, p.scale));
    // The sharpest zoom: the next one would need a scale below 1.
    EXPECT_GE(p.scale, 1.0);
    EXPECT_LT(p.scale, 2.0 + 1e-9);
    const Edges e = EdgeOffsets(p, c.box);
    for (double edge : {e.west, e.east, e.north, e.south}) EXPECT_LE(std::fabs(edge), 0.5);
  }
  // 45 degrees at zoom 2 is exactly 128 pixels: 1024 pixels is zoom 5 at scale 1.
  const AreaPlan whole = PlanArea("--bbox", GeoBox{0, 0, 45, 40.97989806962013}, 1024, {});
  EXPECT_EQ(whole.zoom, 5);
  EXPECT_DOUBLE_EQ(whole.scale, 1.0);
  EXPECT_EQ(PlanText(whole), "zoom 5, scale 1, 1024 x 1024 pixels");
  // The centre of the antimeridian box is on the antimeridian, in -180..180.
  EXPECT_NEAR(std::fabs(PlanArea("--bbox", kAcross, 2000, {}).centre.lon), 180, 1e-9);
}

TEST(AreaPlan, ASizeOfAnotherShapeIsRefusedWithTheSizeThatFits) {
  const AreaPlan byWidth = PlanArea("--bbox", kSanya, 4000, {});
  // The size the area has is accepted as given.
  const AreaPlan both = PlanArea("--bbox", kSanya, 4000, byWidth.height);
  EXPECT_EQ(both.width, 4000);
  EXPECT_EQ(both.height, byWidth.height);
  const std::string refusal = RefusalOf([] { PlanArea("--bbox", kSanya, 4000, 4000); });
  EXPECT_NE(refusal.find("4000x" + std::to_string(byWidth.height)), std::string::npos) << refusal;
}

TEST(AreaPlan, RefusalsNameTheReason) {
  struct Case {
    const char* name;
    std::function<void()> run;
    const char* says;
  } cases[] = {
      {"beyond Web Mercator", [] { ParseBbox("--bbox", "0,80,10,86"); }, "85.0511"},
      {"south above north", [] { ParseBbox("--bbox", "0,20,10,10"); }, "SOUTH"},
      {"no width", [] { ParseBbox("--bbox", "10,0,10,5"); }, "no width"},
      {"three numbers", [] { ParseBbox("--bbox", "1,2,3"); }, "WEST,SOUTH,EAST,NORTH"},
      {"five numbers", [] { ParseBbox("--bbox", "1,2,3,4,5"); }, "WEST,SOUTH,EAST,NORTH"},
      {"not numbers", [] { ParseBbox("--bbox", "a,b,c,d"); }, "WEST,SOUTH,EAST,NORTH"},
      {"longitude", [] { ParseBbox("--bbox", "-190,0,10,5"); }, "-180 and 180"},
      {"too small at zoom 20",
       [] {
         PlanArea("--bbox", GeoBox{10, 10, 10.00001, 10.00001}, 4000, {});
       },
       "at most 8"},
      {"the world in 100 pixels",
       [] {
         PlanArea("--bbox", GeoBox{-180, -85, 180, 85}, 100, {});
       },
       "at zoom 0"},
      {"too large",
       [] {
         PlanArea("--bbox", GeoBox{0, 0, 45, 40}, 40000, {});
       },
       "too large"},
      {"paper", [] { ParsePaper("--paper", "B5"); }, "A6, A5, A4"},
      {"paper size", [] { ParsePaper("--paper", "0x200mm"); }, "A6, A5, A4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string refusal = RefusalOf(c.run);
    EXPECT_NE(refusal.find(c.says), std::string::npos) << refusal;
  }
}

TEST(AreaPlan, SheetsAndTheirPixels) {
  struct Case {
    const char* paper;
    int32_t dpi;
    bool landscape;
    int32_t width, height;
  } cases[] = {
      {"A4", 300, false, 2480, 3508},   {"a4", 300, true, 3508, 2480},
      {"A0", 72, false, 2384, 3370},    {"letter", 300, false, 2550, 3300},
      {"Legal", 100, false, 850, 1400}, {"300x200mm", 254, false, 3000, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paper);
    const Pixels p = SheetPixels(ParsePaper("--paper", c.paper), c.dpi, c.landscape);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
  }
}

TEST(AreaPlan, ASheetIsDrawnAtItsDpiOnAPageOfItsSize) {
  // dpi/96 device pixels per CSS pixel, as a ratio whose pages can be taken in parts.
  struct Case {
    int32_t dpi;
    TScaleRatio ratio;
  } scales[] = {{96, {1, 1}},   {150, {25, 16}}, {200, {25, 12}}, {300, {25, 8}},
                {600, {25, 4}}, {72, {1, 1}},    {768, {8, 1}},   {1200, {8, 1}}};
  for (const Case& c : scales) {
    SCOPED_TRACE(c.dpi);
    EXPECT_EQ(ScaleRatio(SheetScale(c.dpi)), c.ratio);
  }
  // Any other scale has a nearest ratio, close to it.
  for (const double odd : {301 / 96.0, 97 / 96.0, 1234 / 96.0 / 2, 7.99}) {
    SCOPED_TRACE(odd);
    const double near = NearestPartScale(odd);
    EXPECT_TRUE(ScaleRatio(near));
    EXPECT_LE(std::fabs(near - odd), 1.0 / 128 + 1e-12);
  }
  EXPECT_NEAR(NearestPartScale(301 / 96.0), 301 / 96.0, 1.0 / 4096);

  struct Sheet {
    const char* name;
    int32_t width, height, dpi;
    bool scaleKept;
  } sheets[] = {
      {"A4 at 300 dpi", 2480, 3508, 300, true},
      {"A6 at 150 dpi", 620, 874, 150, true},
      {"A0 at 600 dpi, in parts", 19866, 28087, 600, true},
      {"A4 at 301 dpi, in one piece", 2492, 3520, 301, true},
      {"A0 at 601 dpi, in parts at the nearest ratio", 19899, 28133, 601, false},
  };
  for (const Sheet& c : sheets) {
    SCOPED_TRACE(c.name);
    const double scale = SheetScale(c.dpi);
    const AreaPlan p = PlanSheet("--paper", c.width, c.height, scale);
    // The picture keeps the sheet's pixels; the page is the least that holds them.
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    EXPECT_EQ(p.scale == scale, c.scaleKept);
    EXPECT_NEAR(p.scale, scale, 1.0 / 128);
    EXPECT_GE(DeviceSide(p.pageWidth, p.scale), c.width);
    EXPECT_GE(DeviceSide(p.pageHeight, p.scale), c.height);
    // Drawn whole: a device pixel beyond the sheet where the page's are not whole.
    for (const auto& [page, side] : {std::pair{p.pageWidth, c.width}, {p.pageHeight, c.height}}) {
      const double device = page * p.scale;
      EXPECT_TRUE(device == std::round(device) || device >= side + 1) << page;
      EXPECT_LT((page - 1) * p.scale, side + 1) << page;
    }
    if (!PictureSizeFits(p.pageWidth, p.pageHeight, scale, TCaptureRoad::CommandLine)) {
      EXPECT_TRUE(ScaleRatio(p.scale));
    }
  }
  // Unless the scale is fixed (a batch's), the sheet moves to the nearest ratio, not refused.
  EXPECT_NE(RefusalOf([] {
              PlanSheet("--paper", 19899, 28133, SheetScale(601), false);
            }).find("too large"),
            std::string::npos);
}

TEST(AreaPlan, AnAreaShowsWholeOnASheetDrawnAtItsDpi) {
  for (const GeoBox& box : {kSanya, kTall, kAcross}) {
    const AreaPlan p = PlanAreaOnSheet("--bbox", box, 2480, 3508, SheetScale(300));
    EXPECT_EQ(p.width, 2480);
    EXPECT_EQ(p.height, 3508);
    EXPECT_DOUBLE_EQ(p.scale, 3.125);
    // Every edge of the area is inside the sheet (its centre is the page's, a pixel at most
    // from the picture's)...
    const Edges e = EdgeOffsets(p, box);
    for (double edge : {e.west, e.east, e.north, e.south}) EXPECT_GE(edge, -0.5 - p.scale / 2);
    // ...and at the next zoom it would not be.
    AreaPlan sharper = p;
    ++sharper.zoom;
    const Edges s = EdgeOffsets(sharper, box);
    EXPECT_LT(std::min({s.west, s.east, s.north, s.south}), -0.5);
  }
  EXPECT_NE(RefusalOf([] {
              PlanAreaOnSheet("--bbox", GeoBox{-180, -85, 180, 85}, 100, 100, 1.0);
            }).find("even at zoom 0"),
            std::string::npos);
}

TEST(AreaPlan, AMapScaleIsTheGroundLengthOfAPrintedCentimetre) {
  const auto metresPerPixel = [](const AreaPlan& p, double lat) {
    return 2 * kPi * 6378137.0 / (256 * std::ldexp(1.0, p.zoom) * p.scale) *
           std::cos(lat * kPi / 180);
  };
  for (const double lat : {0.0, 45.0, 60.0}) {
    SCOPED_TRACE(lat);
    // With --size: the sharpest zoom, at a scale from 1 to 2.
    const AreaPlan p = PlanMapScale("--map-scale", LatLon{lat, 10}, 25000, 300, 2480, 3508);
    EXPECT_EQ(p.width, 2480);
    EXPECT_EQ(p.height, 3508);
    // 1 cm on paper is 250 m: a pixel of 1/300 inch is 2.1167 m.
    EXPECT_NEAR(metresPerPixel(p, lat) / (0.0254 / 300 * 25000), 1.0, 1e-3);
    // On a sheet: near its DPI's scale, so that labels keep about their printed size.
    const AreaPlan s = PlanMapScaleOnSheet("--map-scale", LatLon{lat, 10}, 25000, 300, 2480, 3508);
    EXPECT_EQ(s.width, 2480);
    EXPECT_EQ(s.height, 3508);
    EXPECT_NEAR(metresPerPixel(s, lat) / (0.0254 / 300 * 25000), 1.0, 1e-3);
    EXPECT_GE(s.scale, 3.125 / std::sqrt(2.0) - 1e-9);
    EXPECT_LE(s.scale, 3.125 * std::sqrt(2.0) + 1e-9);
    EXPECT_GE(DeviceSide(s.pageWidth, s.scale), 2480);
  }
  EXPECT_NE(RefusalOf([] {
              PlanMapScale("--map-scale", LatLon{0, 0}, 10, 300, 100, 100);
            }).find("at most 8"),
            std::string::npos);
  EXPECT_NE(RefusalOf([] {
              PlanMapScale("--map-scale", LatLon{0, 0}, 1e12, 72, 100, 100);
            }).find("smaller than zoom 0"),
            std::string::npos);
  EXPECT_NE(RefusalOf([] {
              PlanMapScaleOnSheet("--map-scale", LatLon{0, 0}, 10, 300, 100, 100);
            }).find("at most 8"),
            std::string::npos);
}

TEST(AreaPlan, AtAFixedScaleTheAreaFitsThePictureCentred) {
  const AreaPlan p = PlanAreaAtScale("feature 1", kTall, 800, 600, 1.0);
  EXPECT_EQ(p.width, 800);
  EXPECT_EQ(p.height, 600);
  EXPECT_DOUBLE_EQ(p.scale, 1.0);
  const Edges e = EdgeOffsets(p, kTall);
  for (double edge : {e.west, e.east, e.north, e.south}) EXPECT_GE(edge, -0.5);
  // One zoom sharper and the area would not fit.
  AreaPlan sharper = p;
  ++sharper.zoom;
  const Edges s = EdgeOffsets(sharper, kTall);
  EXPECT_LT(std::min({s.west, s.east, s.north, s.south}), -0.5);
  // Without a height the picture is as high as the area.
  const AreaPlan free = PlanAreaAtScale("feature 1", kSanya, 800, std::nullopt, 1.0);
  EXPECT_LE(std::fabs(EdgeOffsets(free, kSanya).north), 0.5);
}

TEST(AreaPlan, AMarginGrowsTheAreaInWebMercator) {
  const GeoBox g = GrowBox(kSanya, 0.1);
  EXPECT_NEAR(BoxSpanX(g), BoxSpanX(kSanya) * 1.2, 1e-12);
  EXPECT_NEAR(BoxSpanY(g), BoxSpanY(kSanya) * 1.2, 1e-12);
  EXPECT_NEAR(BoxCentre(g).lat, BoxCentre(kSanya).lat, 1e-9);
  // Over the antimeridian the box stays one box across it.
  const GeoBox a = GrowBox(kAcross, 0.5);
  EXPECT_NEAR(a.west, 160, 1e-9);
  EXPECT_NEAR(a.east, -160, 1e-9);
  // Near the poles it stops where Web Mercator ends.
  EXPECT_LE(GrowBox(GeoBox{0, 80, 10, 85}, 1).north, kWebMercatorMaxLat + 1e-9);
}

TEST(AreaOptions, TheCommandLinePlansACaptureFromItsArea) {
  const CommandLine cl = ParseCommandLine(
      {"capture", "--bbox", "109.4,18.2,109.6,18.3", "--width", "4000", "-o", "a.png"});
  const AreaPlan p = PlanArea("--bbox", kSanya, 4000, {});
  EXPECT_EQ(cl.job.zoom, p.zoom);
  EXPECT_DOUBLE_EQ(cl.job.scale, p.scale);
  EXPECT_EQ(cl.job.width, p.pageWidth);
  EXPECT_EQ(cl.job.place, PlaceText(p.centre));
  EXPECT_EQ(cl.job.planText, PlanText(p));
  EXPECT_EQ(cl.job.dpi, 0);

  const CommandLine a4 = ParseCommandLine({"capture", "--place", "18.25,109.5", "--zoom", "12",
                                           "--paper", "A4", "--dpi", "300", "-o", "a4.png"});
  // Laid out at the sheet's size in CSS pixels, drawn at 300/96; the picture keeps the
  // sheet's pixels.
  EXPECT_EQ(a4.job.width, 794);
  EXPECT_EQ(a4.job.height, 1123);
  EXPECT_DOUBLE_EQ(a4.job.scale, 3.125);
  EXPECT_EQ(PictureWidth(a4.job), 2480);
  EXPECT_EQ(PictureHeight(a4.job), 3508);
  EXPECT_EQ(a4.job.dpi, 300);
  EXPECT_NE(a4.job.planText.find("scale 3.125, 2480 x 3508"), std::string::npos);
  // --size with --dpi only writes the density.
  const CommandLine sized = ParseCommandLine(
      {"capture", "--place", "1,2", "--size", "2480x3508", "--dpi", "300", "-o", "s.png"});
  EXPECT_EQ(sized.job.width, 2480);
  EXPECT_DOUBLE_EQ(sized.job.scale, 1.0);
  EXPECT_EQ(sized.job.dpi, 300);
  // Large sheets are taken in parts, whose picture is the sheet's too.
  const CommandLine a0 = ParseCommandLine(
      {"capture", "--place", "1,2", "--paper", "A0", "--dpi", "300", "-o", "a0.png"});
  ASSERT_TRUE(a0.job.parts);
  EXPECT_EQ(a0.job.parts->DeviceWidth, 9933);
  EXPECT_EQ(a0.job.parts->DeviceHeight, 14043);
  // With an area or a map scale too.
  const CommandLine area = ParseCommandLine({"capture", "--bbox", "109.4,18.2,109.6,18.3",
                                             "--paper", "A5", "--dpi", "150", "-o", "a.png"});
  EXPECT_DOUBLE_EQ(area.job.scale, 1.5625);
  EXPECT_EQ(PictureWidth(area.job), 874);
  EXPECT_EQ(PictureHeight(area.job), 1240);
  const CommandLine mapScale =
      ParseCommandLine({"capture", "--place", "45,10", "--map-scale", "25000", "--paper", "A4",
                        "--dpi", "300", "-o", "m.png"});
  EXPECT_NEAR(mapScale.job.scale, 3.125, 3.125 * 0.42);
  EXPECT_EQ(PictureWidth(mapScale.job), 2480);

  struct Case {
    std::vector<std::string> args;
    const char* says;
  } refused[] = {
      {{"capture", "--bbox", "109.4,18.2,109.6,18.3", "--zoom", "3", "--width", "9", "-o", "a"},
       "follows the area"},
      {{"capture", "--bbox", "109.4,18.2,109.6,18.3", "--size", "400x400", "-o", "a"}, "400x"},
      {{"capture", "--place", "1,2", "--paper", "A4", "-o", "a"}, "--dpi"},
      {{"capture", "--place", "1,2", "--landscape", "-o", "a"}, "--paper"},
      {{"capture", "--place", "Sanya", "--map-scale", "25000", "--paper", "A4", "--dpi", "300",
        "-o", "a"},
       "lat,lon"},
      {{"batch", "j.csv", "--bbox", "1,2,3,4", "-o", "d"}, "\"capture\" only"},
      {{"capture", "--place", "1,2", "--dpi", "0", "-o", "a"}, "1 to 10000"},
      {{"capture", "--place", "1,2", "--paper", "A0", "--dpi", "2400", "-o", "a"}, "too large"},
      {{"capture", "--place", "1,2", "--margin", "10%", "-o", "a"}, "--bbox"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.args[2]);
    const std::string refusal = RefusalOf([&] { ParseCommandLine(c.args); });
    EXPECT_NE(refusal.find(c.says), std::string::npos) << refusal;
  }
}

TEST(AreaOptions, AJobFilesBboxPaperAndDpiColumns) {
  const CommandLine cl = ParseCommandLine({"batch", "jobs.csv", "-o", "out", "--width", "800"});
  std::istringstream csv(
      "bbox,place,paper,dpi,output\n"
      "\"109.4,18.2,109.6,18.3\",,A5,150,a.png\n"
      "\"10,50,10.6,50.3\",,,,b.png\n"
      "\"10,50,10.6,50.3\",,A4,,c.png\n"
      "\"10,50,10.6,50.3\",\"1,2\",,,d.png\n"
      "\"10,50,10.6,90\",,,,e.png\n");
  const std::vector<BatchJob> jobs = ReadBatchJobs(csv, cl);
  ASSERT_EQ(jobs.size(), 5u);
  ASSERT_TRUE(jobs[0].job && jobs[1].job) << jobs[0].error << jobs[1].error;
  // The A5 sheet at 150 dpi holds the area, centred.
  EXPECT_EQ(jobs[0].job->width, 874);
  EXPECT_EQ(jobs[0].job->height, 1240);
  EXPECT_EQ(jobs[0].job->dpi, 150);
  EXPECT_EQ(jobs[0].job->place, PlaceText(BoxCentre(kSanya)));
  EXPECT_EQ(jobs[0].plan, PlanText(PlanAreaOnSheet("", kSanya, 874, 1240, 1.0)));
  EXPECT_EQ(jobs[1].job->width, 800);
  EXPECT_EQ(jobs[1].job->dpi, 0);
  EXPECT_NE(jobs[2].error.find("line 4, paper"), std::string::npos) << jobs[2].error;
  EXPECT_NE(jobs[3].error.find("not both"), std::string::npos) << jobs[3].error;
  EXPECT_NE(jobs[4].error.find("85.0511"), std::string::npos) << jobs[4].error;
}

TEST(AreaOptions, ABatchOfSheetsIsDrawnAtItsCommandLinesDpi) {
  const CommandLine cl =
      ParseCommandLine({"batch", "jobs.csv", "-o", "out", "--paper", "A5", "--dpi", "150"});
  EXPECT_DOUBLE_EQ(cl.job.scale, 1.5625);  // the process's one scale
  std::istringstream csv(
      "place,bbox,dpi,output\n"
      "\"1,2\",,,a.png\n"
      ",\"109.4,18.2,109.6,18.3\",,b.png\n"
      "\"1,2\",,300,c.png\n");
  const std::vector<BatchJob> jobs = ReadBatchJobs(csv, cl);
  ASSERT_EQ(jobs.size(), 3u);
  for (const BatchJob& j : jobs) {
    ASSERT_TRUE(j.job) << j.error;
    EXPECT_DOUBLE_EQ(j.job->scale, 1.5625);
  }
  EXPECT_EQ(PictureWidth(*jobs[0].job), 874);
  EXPECT_EQ(jobs[0].job->width, 560);
  EXPECT_EQ(PictureHeight(*jobs[1].job), 1240);
  // A job's own DPI gives its sheet that many pixels, at the batch's scale.
  EXPECT_EQ(PictureWidth(*jobs[2].job), 1748);
}

}  // namespace
