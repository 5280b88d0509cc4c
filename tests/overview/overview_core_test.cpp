#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "common/errors.h"
#include "overview/bitmap32.h"
#include "overview/display_rule.h"

using namespace orv;

namespace {

constexpr int32_t kViewW = 105;
constexpr int32_t kViewH = 73;
constexpr uint32_t kBackground = 0x00F0E0D0u;  // alpha 0 on purpose: the output must be opaque

// A pixel that names its own position, with a zero alpha that the view must ignore.
uint32_t Tag(int32_t x, int32_t y) {
  return (static_cast<uint32_t>(y) << 12) | static_cast<uint32_t>(x);
}

void FillTagged(TBitmap32& b, int32_t w, int32_t h) {
  b.SetSize(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b.ScanLine(y)[x] = Tag(x, y);
}

}  // namespace

TEST(Bitmap32, SetSizeReallocatesOnlyOnChangeAndNotifies) {
  TBitmap32 b;
  int notified = 0;
  b.OnResize = [&] {
    ++notified;
    EXPECT_EQ(b.Width(), 640);  // the new size is already in place
  };
  EXPECT_TRUE(b.Empty());
  EXPECT_EQ(b.Bits(), nullptr);

  b.SetSize(640, 480);
  EXPECT_EQ(notified, 1);
  ASSERT_NE(b.Bits(), nullptr);
  for (int32_t y : {0, 479})
    for (int32_t x : {0, 639}) EXPECT_EQ(b.ScanLine(y)[x], 0u);  // zeroed, never garbage
  EXPECT_EQ(b.ScanLine(1), b.Bits() + 640);                      // top-down, stride = width

  b.ScanLine(7)[9] = 0xFF00FF00u;
  const uint32_t* before = b.Bits();
  b.SetSize(640, 480);  // same size: nothing happens
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(b.Bits(), before);
  EXPECT_EQ(b.ScanLine(7)[9], 0xFF00FF00u);

  b.OnResize = [&] { ++notified; };
  b.SetSize(-5, 480);  // negative counts as 0
  EXPECT_EQ(notified, 2);
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Height(), 480);
  EXPECT_TRUE(b.Empty());
  b.SetSize(0, 480);  // the same size again
  EXPECT_EQ(notified, 2);
}

// A captured page is shown without a copy; writing into the bitmap first makes its own copy,
// so the page's pixels (shared with a save in progress) never change.
TEST(Bitmap32, SharedPixelsAreReadInPlaceAndCopiedOnWrite) {
  auto page = std::make_shared<std::vector<uint32_t>>(6 * 4, 0xFF123456u);
  TBitmap32 b;
  int notified = 0;
  b.OnResize = [&] { ++notified; };
  b.Share(page->data(), 6, 4, page);
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(b.Shared());
  const TBitmap32& view = b;
  EXPECT_EQ(view.Bits(), page->data());  // no copy
  EXPECT_EQ(view.ScanLine(3)[5], 0xFF123456u);
  b.Share(page->data(), 6, 4, page);  // the same size: no resize
  EXPECT_EQ(notified, 1);
  page.reset();  // the bitmap keeps the pixels alive

  b.ScanLine(0)[0] = 1;  // a write detaches
  EXPECT_FALSE(b.Shared());
  EXPECT_EQ(b.ScanLine(0)[0], 1u);
  EXPECT_EQ(b.ScanLine(3)[5], 0xFF123456u);

  auto other = std::make_shared<std::vector<uint32_t>>(2 * 2, 7u);
  b.Share(other->data(), 2, 2, other);
  b.Clear(9);
  EXPECT_EQ((*other)[0], 7u);
  EXPECT_EQ(b.ScanLine(1)[1], 9u);
  b.SetSize(2, 3);
  EXPECT_FALSE(b.Shared());
  EXPECT_EQ(notified, 3);
}

TEST(Bitmap32, UnmanageableSizeRaisesAndKeepsTheBitmap) {
  TBitmap32 b;
  b.SetSize(3, 2);
  b.Clear(0x11223344u);
  int notified = 0;
  b.OnResize = [&] { ++notified; };
  for (auto [w, h] : {std::pair{INT32_MAX, INT32_MAX}, std::pair{1 << 20, 1 << 20}}) {
    try {
      b.SetSize(w, h);
      ADD_FAILURE() << w << " x " << h;
    } catch (const EOutOfResources& e) {
      EXPECT_EQ(e.Message(), "Out of system resources");
    }
  }
  EXPECT_EQ(notified, 0);
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(b.Height(), 2);
  EXPECT_EQ(b.ScanLine(1)[2], 0x11223344u);
}

TEST(OverviewDisplayRule, PictureRectInTheFormsView) {
  struct Case {
    int32_t w, h;
    std::optional<TPictureRect> rect;  // Left, Top, Cx, Cy
  };
  const Case cases[] = {
      {0, 0, std::nullopt},
      {320, 240, TPictureRect{4, 0, 97, 73}},
      {640, 480, TPictureRect{4, 0, 97, 73}},
      {800, 600, TPictureRect{4, 0, 97, 73}},
      {1024, 768, TPictureRect{4, 0, 97, 73}},
      {1280, 720, TPictureRect{0, 7, 105, 59}},
      {1920, 1080, TPictureRect{0, 7, 105, 59}},
      {1024, 1024, TPictureRect{16, 0, 73, 73}},
      {2048, 2048, TPictureRect{16, 0, 73, 73}},
      {4096, 4096, TPictureRect{16, 0, 73, 73}},
      {2048, 1024, TPictureRect{0, 10, 105, 52}},  // 52.5 rounds to even
      {4096, 2048, TPictureRect{0, 10, 105, 52}},
      {149, 146, TPictureRect{15, 0, 74, 73}},  // 74.5 rounds to even
      {105, 73, TPictureRect{0, 0, 105, 73}},   // fits exactly
      {100, 50, TPictureRect{2, 11, 100, 50}},  // fits: not enlarged
      {4096, 1, std::nullopt},                  // height rounds to 0
      {1, 4096, std::nullopt},                  // width rounds to 0
      {50, 4096, TPictureRect{52, 0, 1, 73}},   // a single column
      {4096, 50, TPictureRect{0, 36, 105, 1}},  // a single row
      {0, 480, std::nullopt},
      {-640, 480, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OverviewPictureRect(c.w, c.h, kViewW, kViewH), c.rect) << c.w << " x " << c.h;
  }
  EXPECT_EQ(OverviewPictureRect(640, 480, 0, 73), std::nullopt);
  EXPECT_EQ(OverviewPictureRect(640, 480, 105, 0), std::nullopt);
  // 75.5 rounds up to the even 76: 151 x 146 in a view 73 high.
  EXPECT_EQ(OverviewPictureRect(151, 146, 105, 73), (TPictureRect{14, 0, 76, 73}));
}

TEST(OverviewDisplayRule, SourcePixelsOfTheWorkedExample) {
  // 640 x 480 shown as 97 x 73.
  const std::pair<int32_t, int32_t> columns[] = {{0, 0}, {1, 6}, {2, 13}, {95, 626}, {96, 633}};
  for (auto [x, source] : columns) EXPECT_EQ(OverviewSourceIndex(x, 97, 640), source) << x;
  EXPECT_EQ(OverviewSourceIndex(71, 73, 480), 466);
  EXPECT_EQ(OverviewSourceIndex(72, 73, 480), 473);
  // A single column or row shows the middle one; an unscaled side maps to itself.
  EXPECT_EQ(OverviewSourceIndex(0, 1, 50), 24);
  EXPECT_EQ(OverviewSourceIndex(0, 1, 4096), 2047);
  EXPECT_EQ(OverviewSourceIndex(0, 1, 1), 0);
  EXPECT_EQ(OverviewSourceIndex(72, 73, 73), 72);
}

TEST(OverviewCompose, BackgroundWhenThereIsNoPicture) {
  TBitmap32 b;
  for (auto [w, h] : {std::pair{0, 0}, std::pair{4096, 1}}) {
    b.SetSize(w, h);
    b.Clear(0x00ABCDEFu);
    const std::vector<uint32_t> view = ComposeOverview(b, kViewW, kViewH, kBackground);
    ASSERT_EQ(view.size(), size_t{kViewW * kViewH});
    for (uint32_t px : view) ASSERT_EQ(px, 0xFFF0E0D0u) << w << " x " << h;
  }
  EXPECT_TRUE(ComposeOverview(b, 0, 73, kBackground).empty());
  EXPECT_TRUE(ComposeOverview(b, -3, 73, kBackground).empty());
}

TEST(OverviewCompose, SampledPixelsBackgroundAndOpaqueAlpha) {
  struct Case {
    int32_t w, h;
  };
  // Shrunk, shown 1:1 with margins, copied unchanged, a single column, a single row.
  const Case cases[] = {{640, 480}, {100, 50}, {105, 73}, {50, 4096}, {4096, 50}};
  for (const Case& c : cases) {
    TBitmap32 b;
    FillTagged(b, c.w, c.h);
    const TPictureRect r = *OverviewPictureRect(c.w, c.h, kViewW, kViewH);
    const std::vector<uint32_t> view = ComposeOverview(b, kViewW, kViewH, kBackground);
    for (int32_t y = 0; y < kViewH; ++y) {
      for (int32_t x = 0; x < kViewW; ++x) {
        const uint32_t px = view[static_cast<size_t>(y) * kViewW + x];
        const bool inside = x >= r.Left && x < r.Left + r.Cx && y >= r.Top && y < r.Top + r.Cy;
        const uint32_t expected =
            inside ? 0xFF000000u | Tag(OverviewSourceIndex(x - r.Left, r.Cx, c.w),
                                       OverviewSourceIndex(y - r.Top, r.Cy, c.h))
                   : 0xFFF0E0D0u;
        ASSERT_EQ(px, expected) << c.w << " x " << c.h << " at " << x << "," << y;
      }
    }
  }

  // Spot checks against hand-worked positions, independent of the mapping function.
  TBitmap32 b;
  FillTagged(b, 640, 480);
  std::vector<uint32_t> view = ComposeOverview(b, kViewW, kViewH, kBackground);
  const auto at = [&](int32_t x, int32_t y) { return view[static_cast<size_t>(y) * kViewW + x]; };
  EXPECT_EQ(at(3, 0), 0xFFF0E0D0u);
  EXPECT_EQ(at(4, 0), 0xFF000000u | Tag(0, 0));
  EXPECT_EQ(at(5, 71), 0xFF000000u | Tag(6, 466));
  EXPECT_EQ(at(100, 72), 0xFF000000u | Tag(633, 473));
  EXPECT_EQ(at(101, 72), 0xFFF0E0D0u);

  FillTagged(b, 50, 4096);  // the single column is source column 24, at view column 52
  view = ComposeOverview(b, kViewW, kViewH, kBackground);
  EXPECT_EQ(at(52, 0), 0xFF000000u | Tag(24, 0));
  EXPECT_EQ(at(51, 0), 0xFFF0E0D0u);
  EXPECT_EQ(at(53, 0), 0xFFF0E0D0u);

  FillTagged(b, 105, 73);  // copied unchanged, alpha set
  b.ScanLine(10)[20] = 0x80123456u;
  view = ComposeOverview(b, kViewW, kViewH, kBackground);
  EXPECT_EQ(at(20, 10), 0xFF123456u);
  EXPECT_EQ(at(104, 72), 0xFF000000u | Tag(104, 72));
}

TEST(OverviewCompose, WritesIntoAStridedBufferWithoutTouchingThePadding) {
  TBitmap32 b;
  FillTagged(b, 640, 480);
  constexpr size_t stride = kViewW + 3;
  std::vector<uint32_t> buffer(stride * kViewH, 0xDEADBEEFu);
  ComposeOverview(b, kViewW, kViewH, kBackground, buffer.data(), stride);
  const std::vector<uint32_t> packed = ComposeOverview(b, kViewW, kViewH, kBackground);
  for (int32_t y = 0; y < kViewH; ++y) {
    for (int32_t x = 0; x < kViewW; ++x)
      ASSERT_EQ(buffer[y * stride + x], packed[static_cast<size_t>(y) * kViewW + x]);
    for (size_t x = kViewW; x < stride; ++x) ASSERT_EQ(buffer[y * stride + x], 0xDEADBEEFu);
  }
}
