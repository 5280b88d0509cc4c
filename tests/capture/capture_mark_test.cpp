#include "capture/capture_mark.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace orv;

namespace {
constexpr uint32_t kBlack = 0xFF000000, kWhite = 0xFFFFFFFF;

uint32_t Mix(uint32_t a, uint32_t b, double share) {  // `share` of b
  uint32_t out = 0xFF000000;
  for (int shift : {0, 8, 16}) {
    const double v = ((a >> shift) & 0xFF) * (1 - share) + ((b >> shift) & 0xFF) * share;
    out |= static_cast<uint32_t>(std::lround(v)) << shift;
  }
  return out;
}

// A row of 48 pixels as the engine draws it: stripes of `width` device pixels (a fraction
// where the scale or the page's zoom is not whole: a pixel on an edge blends both sides),
// then the page's colour.
TMarkRow Drawn(const std::vector<uint32_t>& stripes, double width, uint32_t page,
               size_t size = 48) {
  TMarkRow row(size);
  for (size_t x = 0; x < row.size(); ++x) {
    const auto colourAt = [&](double at) {
      const auto i = static_cast<size_t>(at / width);
      return i < stripes.size() ? stripes[i] : page;
    };
    const double left = static_cast<double>(x), right = left + 1;
    const double edge = std::ceil(left / width) * width;
    row[x] = edge > left && edge < right ? Mix(colourAt(left), colourAt(right - 1e-9), right - edge)
                                         : colourAt(left);
  }
  return row;
}

TMarkRow Mark(double width, uint32_t dark = kBlack, uint32_t light = kWhite,
              uint32_t page = kWhite) {
  return Drawn({dark, light, dark, light}, width, page);
}
}  // namespace

// The mark is found whatever the screen's scale, the page's zoom or its filter do to it,
// and a corner of the page's own is not taken for it.
TEST(CaptureMark, TheStripesAreToldFromThePagesOwnCorner) {
  struct Case {
    const char* what;
    TMarkRow row;
    bool found;
  };
  const Case cases[] = {
      {"scale 1", Mark(4), true},
      {"light stripe first, on a dark page", Mark(4, kWhite, kBlack, kBlack), true},
      {"scale 1.125: edges inside pixels", Mark(4.5), true},
      {"scale 1.25", Mark(5), true},
      {"scale 2", Mark(8), true},
      {"zoom 0.5", Mark(2), true},
      {"a picture 4 pixels wide: stripes of one",
       Drawn({kBlack, kWhite, kBlack, kWhite}, 1, kBlack, 4), true},
      {"a picture 3 pixels wide", Drawn({kBlack, kWhite, kBlack}, 1, kBlack, 3), false},
      {"zoom 2 at scale 1.5", Mark(12), true},
      {"inverted colours", Mark(4, kWhite, kBlack), true},
      {"half as bright", Mark(4, kBlack, 0xFF808080), true},
      {"the page's red block beside its blue", Drawn({0xFFFF0000}, 16, 0xFF2060A0), false},
      {"a page of one colour", Drawn({}, 4, kWhite), false},
      {"two halves only", Drawn({kBlack, kWhite}, 4, kWhite), false},
      {"stripes of other widths", Drawn({kBlack, kWhite, kWhite, kBlack, kWhite}, 4, kBlack),
       false},
      {"stripes of little contrast", Mark(4, 0xFF646464, 0xFF8C8C8C), false},
      {"too wide to be seen whole", Mark(16), false},
  };
  for (const Case& c : cases) EXPECT_EQ(FindCaptureMark(c.row).has_value(), c.found) << c.what;
  // What it covers: three stripes and half of the fourth at least, never beyond it.
  for (const double width : {2.0, 4.0, 4.5, 8.0}) {
    const auto extent = FindCaptureMark(Mark(width));
    ASSERT_TRUE(extent) << width;
    EXPECT_GE(static_cast<double>(*extent), 3.5 * width - 1) << width;
    EXPECT_LE(static_cast<double>(*extent), 4 * width) << width;
  }
}

// The mark is gone when the place it covered shows something else; the page changing
// beside it does not count.
TEST(CaptureMark, GoneMeansItsPlaceShowsSomethingElse) {
  const TMarkRow shown = Mark(4);
  const TMarkRow mark = CutToMark(shown, *FindCaptureMark(shown));
  EXPECT_FALSE(ShowsOtherThan(shown, mark));
  TMarkRow changedBeside = shown;
  std::fill(changedBeside.begin() + 20, changedBeside.end(), 0xFF123456u);
  EXPECT_FALSE(ShowsOtherThan(changedBeside, mark));
  EXPECT_TRUE(ShowsOtherThan(Drawn({}, 4, kWhite), mark));
  EXPECT_TRUE(ShowsOtherThan(Mark(4, kWhite, kBlack), mark));  // the next mark
  EXPECT_TRUE(ShowsOtherThan(TMarkRow(), mark));               // nothing grabbed
}
