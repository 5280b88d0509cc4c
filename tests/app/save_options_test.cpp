// What the save options dialog's fields mean, without a display: the rule book reads them
// (and words its refusals), the planner plans an area on the window's page at scale 1.
#include "app/save_options.h"

#include <cmath>

#include <gtest/gtest.h>

#include "job/job_error.h"
#include "job/planner.h"

using namespace orv;

namespace {

std::string Refusal(const TSaveOptionsFields& fields, int32_t width = 640, int32_t height = 480) {
  try {
    ApplySaveOptions(fields, width, height, 1.0);
  } catch (const EJobError& e) {
    return e.Message();
  }
  return "";
}

TSaveOptionsFields WithDpi(std::string dpi) {
  TSaveOptionsFields f;
  f.Dpi = std::move(dpi);
  return f;
}

}  // namespace

// The check boxes and the DPI go to the save; nothing else changes.
TEST(SaveOptions, ExtrasAndDpi) {
  TSaveOptionsFields fields;
  fields.WorldFile = true;
  fields.GeoTiff = true;
  fields.Dpi = " 300 ";
  const TSaveOptionsOutcome outcome = ApplySaveOptions(fields, 640, 480, 1.0);
  EXPECT_EQ(outcome.Extras, (TSaveExtras{true, true, 300}));
  EXPECT_FALSE(outcome.Place || outcome.Zoom || outcome.Width || outcome.Height);
  for (const char* none : {"", "  ", "0"})
    EXPECT_EQ(ApplySaveOptions(WithDpi(none), 640, 480, 1.0).Extras.Dpi, 0) << none;
  for (const char* bad : {"abc", "-5", "10001", "2.5"})
    EXPECT_EQ(Refusal(WithDpi(bad)),
              "DPI \"" + std::string(bad) + "\": the DPI must be a whole number from 1 to 10000");
}

// A sheet at a DPI gives the page its pixels, turned when landscape; without a DPI, or too
// large for the window, it is refused with the window's own limits.
TEST(SaveOptions, ASheetSizesThePage) {
  TSaveOptionsFields fields;
  fields.Sheet = "A4";
  fields.Dpi = "100";
  TSaveOptionsOutcome outcome = ApplySaveOptions(fields, 640, 480, 1.0);
  EXPECT_EQ(outcome.Width, 827);  // 210 mm at 100 dpi, drawn at 100/96
  EXPECT_EQ(outcome.Height, 1169);
  EXPECT_FALSE(outcome.Place || outcome.Zoom);
  fields.Landscape = true;
  outcome = ApplySaveOptions(fields, 640, 480, 1.0);
  EXPECT_EQ(outcome.Width, 1169);
  EXPECT_EQ(outcome.Height, 827);

  fields.Dpi = "";
  EXPECT_EQ(Refusal(fields), "Sheet \"A4\": give the printer's resolution too (DPI, such as 300)");
  fields.Sheet = "B7";
  fields.Dpi = "100";
  EXPECT_EQ(Refusal(fields).rfind("Sheet \"B7\": the paper is A6, A5, A4", 0), 0u)
      << Refusal(fields);
  // A0 at 450 dpi is 14900 x 21065 pixels: more than the window takes in one piece.
  fields.Sheet = "a0";
  fields.Dpi = "450";
  const std::string tooLarge = Refusal(fields);
  EXPECT_EQ(tooLarge.rfind("Sheet \"a0\": ", 0), 0u) << tooLarge;
  EXPECT_NE(tooLarge.find("give a lower DPI or a smaller sheet"), std::string::npos) << tooLarge;
  // A zoomed sheet is taken in one piece: A0 at 400 dpi is 18724 pixels high.
  fields.Dpi = "400";
  EXPECT_NE(Refusal(fields).find("in one piece"), std::string::npos) << Refusal(fields);
  // Past 480 dpi the page would need a zoom beyond the engine's 5.
  fields.Sheet = "A6";
  fields.Dpi = "600";
  EXPECT_NE(Refusal(fields).find("up to 480 dpi"), std::string::npos) << Refusal(fields);
  // The view holds the sheet's pixels; the page's zoom is the DPI's scale.
  fields.Sheet = "a0";
  fields.Dpi = "300";
  EXPECT_EQ(Refusal(fields), "");
  fields.Sheet = "A4";
  fields.Landscape = false;
  outcome = ApplySaveOptions(fields, 640, 480, 2.0);
  EXPECT_EQ(outcome.Width, 2480);
  EXPECT_EQ(outcome.Height, 3508);
  EXPECT_DOUBLE_EQ(outcome.PageZoom, 3.125);
  EXPECT_DOUBLE_EQ(ApplySaveOptions(WithDpi("300"), 640, 480, 1.0).PageZoom, 1.0);
}

// An area is planned on the page at scale 1: the sharpest zoom at which all of it shows on
// the page (one more and it would not), centred; the page keeps its size (the sheet's
// when one is given).
TEST(SaveOptions, AnAreaSetsThePlaceAndZoom) {
  const GeoBox box{109.4, 18.2, 109.6, 18.3};
  const auto shows = [&box](int32_t zoom, int32_t width, int32_t height) {
    const double world = 256.0 * std::ldexp(1.0, zoom);
    return BoxSpanX(box) * world <= width + 0.5 && BoxSpanY(box) * world <= height + 0.5;
  };
  struct Case {
    std::string sheet, dpi;
    int32_t width, height;  // the page the area is planned on
  };
  for (const Case& c :
       {Case{"", "", 640, 480}, Case{"", "", 3000, 200}, Case{"A5", "72", 420, 595}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    TSaveOptionsFields fields;
    fields.Area = "109.4,18.2,109.6,18.3";
    fields.Sheet = c.sheet;
    fields.Dpi = c.dpi;
    const int32_t windowWidth = c.sheet.empty() ? c.width : 640;
    const int32_t windowHeight = c.sheet.empty() ? c.height : 480;
    const TSaveOptionsOutcome outcome = ApplySaveOptions(fields, windowWidth, windowHeight, 1.0);
    ASSERT_TRUE(outcome.Zoom && outcome.Place && outcome.Width && outcome.Height);
    EXPECT_EQ(*outcome.Width, c.width);
    EXPECT_EQ(*outcome.Height, c.height);
    EXPECT_EQ(*outcome.Place, PlaceText(BoxCentre(box)));
    EXPECT_TRUE(shows(*outcome.Zoom, c.width, c.height)) << *outcome.Zoom;
    EXPECT_FALSE(shows(*outcome.Zoom + 1, c.width, c.height)) << *outcome.Zoom;
  }
  // On a 640 x 480 page: 0.2 degrees across is 0.2/360 of the world, 582 pixels at zoom 12.
  TSaveOptionsFields fields;
  fields.Area = "109.4,18.2,109.6,18.3";
  EXPECT_EQ(ApplySaveOptions(fields, 640, 480, 1.0).Zoom, 12);

  fields.Area = "109.4,18.3,109.6,18.2";
  EXPECT_EQ(Refusal(fields), "Area \"109.4,18.3,109.6,18.2\": SOUTH must lie below NORTH");
  fields.Area = "109.4,18.2,109.6,18.3";
  EXPECT_EQ(Refusal(fields, 0, 480),
            "Area: the page has no pixels (0 x 480); give it a width and a height first");
}
