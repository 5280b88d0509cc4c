#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <vector>

#include "common/errors.h"
#include "common/limits.h"
#include "mapview/engine_log.h"
#include "mapview/engine_setup.h"
#include "mapview/map_size.h"
#include "mapview/size_text.h"
#include "mapview/status_layout.h"
#include "mapview/url_format.h"

using namespace orv;

TEST(SizeText, ParseTable) {
  struct Case {
    const char* text;
    const char* description;
    int32_t width, height;
  };
  const Case cases[] = {
      {"VGA(640*480)", "VGA", 640, 480},
      {"1080P(1920*1080)", "1080P", 1920, 1080},
      {"800*600", "", 800, 480},        // no ")": empty height text
      {"Big(1000)", "Big", 640, 1000},  // no "*": empty width text
      {"Wide(2000*1000", "Wide", 2000, 480},
      {"Pad( 800 * 600 )", "Pad", 640, 480},  // trailing blanks do not convert
      {"Lead( 800* 600)", "Lead", 800, 600},  // leading blanks do
      {"Zero(0*0)", "Zero", 0, 0},
      {"Neg(-5*-7)", "Neg", -5, -7},
      {"", "", 640, 480},
      {"Hex($100*0x80)", "Hex", 256, 128},
      {"A(1*2)(3*4)", "A", 1, 2},
  };
  for (const Case& c : cases) {
    const SizeText s = ParseSizeText(c.text);
    EXPECT_EQ(s.Description, c.description) << c.text;
    EXPECT_EQ(s.Width, c.width) << c.text;
    EXPECT_EQ(s.Height, c.height) << c.text;
  }
}

// The size asked for and the size in force: a refused size never comes into force, and its
// message comes once for as long as that same size is asked for again and again.
TEST(MapSizeRule, RefusedSizesStayOutOfForceAndAreToldOnce) {
  TMapSizeRule rule;
  EXPECT_EQ(rule.InForce(), kDefaultMapSize);

  rule.TypeNumbers("800", "600");
  EXPECT_EQ(rule.Apply(1.0), "");
  EXPECT_EQ(rule.InForce(), (TMapSize{800, 600}));
  rule.TypeNumbers("abc", "");  // not numbers: the sides asked for stay
  EXPECT_EQ(rule.Asked(), (TMapSize{800, 600}));

  // Sizes just beyond the limits, whatever the limits are.
  const int32_t square = kMaxPictureSquare, over = kMaxPictureSquare + 1;
  const int32_t side = kMaxPictureSide + 1;
  struct Step {
    int32_t width, height;
    bool told;
    TMapSize inForce;
  };
  const Step steps[] = {
      {over, over, true, {800, 600}},
      {over, over, false, {800, 600}},  // applied again (a window resize): not repeated
      {side, 1, true, {800, 600}},      // another refused size is told
      {over, over, true, {800, 600}},   // and so is the first again after it
      {0, -7, false, {0, -7}},          // zero and negative come into force unchanged
      {over, over, true, {0, -7}},      // told again once a size was taken in between
      {square, square, false, {square, square}},
  };
  for (const Step& s : steps) {
    rule.TypeNumbers(std::to_string(s.width), std::to_string(s.height));
    const std::string told = rule.Apply(1.0);
    const std::string label = std::to_string(s.width) + " x " + std::to_string(s.height);
    EXPECT_EQ(told, s.told ? PictureTooLargeMessage(s.width, s.height, 1.0) : "") << label;
    EXPECT_EQ(rule.InForce(), s.inForce) << label;
    EXPECT_EQ(rule.Asked(), (TMapSize{s.width, s.height})) << label;
  }

  // The limits count device pixels: half the largest square and a pixel more fits one
  // device pixel per pixel, not two.
  const int32_t half = kMaxPictureSquare / 2 + 1;
  rule.Ask({half, half});
  EXPECT_EQ(rule.Apply(1.0), "");
  EXPECT_EQ(rule.Apply(2.0), PictureTooLargeMessage(half, half, 2.0));
  EXPECT_EQ(rule.InForce(), (TMapSize{half, half}));
  // A screen scaled by 1.5 (common on laptops) draws the page in one piece: a page wider
  // than every layer is drawn is refused, naming the largest size that works.
  rule.Ask({12000, 400});
  EXPECT_NE(rule.Apply(1.5).find("up to 10922 x 400 pixels"), std::string::npos);
  EXPECT_EQ(rule.InForce(), (TMapSize{half, half}));
  EXPECT_EQ(rule.Apply(2.0), "");
}

TEST(MapSizeRule, AChosenSizeTextIsAskedForAsParsed) {
  TMapSizeRule rule;
  const SizeText chosen = rule.ChooseText("Wide(2000*1000");
  EXPECT_EQ(chosen.Description, "Wide");
  EXPECT_EQ(rule.Asked(), (TMapSize{2000, 480}));
  EXPECT_EQ(rule.InForce(), kDefaultMapSize);  // until applied
  EXPECT_EQ(rule.Apply(1.0), "");
  EXPECT_EQ(rule.InForce(), (TMapSize{2000, 480}));
}

TEST(MapUrl, PlaceIsEncodedAndDirectivesFilled) {
  const std::string tpl = "http://h/maps?q=%s&z=%d&output=embed&hf=0";
  EXPECT_EQ(FormatMapUrl(tpl, "Sanya, China", 10),
            "http://h/maps?q=Sanya,%20China&z=10&output=embed&hf=0");
  EXPECT_EQ(FormatMapUrl(tpl, "a&b=c#d%e+f", 0),
            "http://h/maps?q=a%26b%3Dc%23d%25e%2Bf&z=0&output=embed&hf=0");
  EXPECT_EQ(FormatMapUrl(tpl, "39.9,116.4", 20),
            "http://h/maps?q=39.9,116.4&z=20&output=embed&hf=0");
  EXPECT_EQ(EncodePlaceForUrl("Köln \"x\""), "K%C3%B6ln%20%22x%22");
  EXPECT_EQ(FormatMapUrl("http://h/%s", "p", 3), "http://h/p");  // surplus zoom ignored
  EXPECT_THROW(FormatMapUrl("http://h/?z=%d&q=%s", "p", 3), EConvertError);
  EXPECT_THROW(FormatMapUrl("http://h/?q=%s&z=%d&x=%s", "p", 3), EConvertError);
}

TEST(StatusBar, PanelWidthsAndProgressBarBounds) {
  EXPECT_EQ(StatusPanelWidths(763), (std::array<int32_t, 3>{607, 120, 32}));
  EXPECT_EQ(StatusPanelWidths(863)[0], 707);
  EXPECT_EQ(StatusPanelWidths(100)[0], -56);  // passed on unchanged
  EXPECT_THROW(StatusPanelWidths(INT32_MIN), EIntOverflow);
  const Rect32 pb = ProgressBarBounds({608, 2, 726, 19});
  EXPECT_EQ(pb.Left, 608);
  EXPECT_EQ(pb.Right, 724);
  EXPECT_EQ(pb.Top, 2);
  EXPECT_EQ(pb.Bottom, 19);
}

TEST(StatusBar, ProgressTakesPositionThenMaximum) {
  struct Step {
    int32_t progress, max;
    int32_t position, shownMax;
  };
  const Step steps[] = {
      {5000, 10000, 100, 10000},  // position limited by the range in force (0..100)
      {6000, 10000, 6000, 10000},
      {-1, 10000, 0, 10000},
      {800, 500, 500, 500},  // a lower maximum pulls the position down
  };
  TProgressRange bar;
  for (const Step& s : steps) {
    bar.SetPosition(s.progress);
    bar.SetMax(s.max);
    EXPECT_EQ(bar.Position(), s.position);
    EXPECT_EQ(bar.Max(), s.shownMax);
  }
  bar.SetPosition(300);
  EXPECT_THROW(bar.SetMax(-1), ERangeError);
  EXPECT_EQ(bar.Position(), 300);  // the position set before stays
  EXPECT_EQ(bar.Max(), 500);
}

// The engine's switches: ours are added unless the user gave the same switch (whole
// switches compared: --disable-gpu-compositing is not --disable-gpu).
TEST(EngineFlags, OursAddedWholeSwitchesCompared) {
  struct Case {
    const char* given;
    const char* expected;
  };
  const Case cases[] = {
      {"",
       "--enable-webgl-software-rendering --disable-gpu-compositing "
       "--force-gpu-mem-available-mb=4096"},
      {"  --no-sandbox  ",
       "--no-sandbox --enable-webgl-software-rendering "
       "--disable-gpu-compositing --force-gpu-mem-available-mb=4096"},
      {"--disable-gpu", "--disable-gpu --force-gpu-mem-available-mb=4096"},
      {"--disable-gpu-compositing",
       "--disable-gpu-compositing --enable-webgl-software-rendering "
       "--force-gpu-mem-available-mb=4096"},
      {"--force-gpu-mem-available-mb=512",
       "--force-gpu-mem-available-mb=512 "
       "--enable-webgl-software-rendering "
       "--disable-gpu-compositing"},
  };
  for (const Case& c : cases) EXPECT_EQ(EngineFlags(c.given, 4096), c.expected) << c.given;
  EXPECT_EQ(EngineFlags("--disable-gpu", 132), "--disable-gpu --force-gpu-mem-available-mb=132");
  EXPECT_FALSE(HasSwitch("--disable-gpu-compositing", "--disable-gpu"));
  EXPECT_TRUE(HasSwitch("--a --force-gpu-mem-available-mb=1", "--force-gpu-mem-available-mb"));
}

// The tile memory: twice the tiles a frame touches, at least Chromium's own 512 MiB for a
// page shown whole, never more than a whole page's budget; a band, whose page reaches far
// past it, only its own.
TEST(TileMemory, TwiceTheFramesTilesAndAWholePageAtLeastTheDefault) {
  struct Case {
    int64_t width, height;
    bool band;
    int mib;
  } cases[] = {
      {1920, 1080, false, 512},
      {8192, 8192, false, 578},
      {16384, 16384, false, 2178},
      {32767, 32767, false, 4096},
      {16384, 256, true, 132},
      {16384, 4096, true, 594},
      {1, 1, true, 8},
      {0, 0, false, 512},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TileMemoryMiB(c.width, c.height, c.band), c.mib) << c.width << " x " << c.height;
}

TEST(EngineLog, TheProcessOfALine) {
  EXPECT_EQ(EngineLogProcess("[4242:4250:1216/125553.135782:ERROR:tile_manager.cc(1012)] x"), 4242);
  EXPECT_EQ(EngineLogProcess("[1216/031000.123456:ERROR:tile_manager.cc(1012)] x"), 0);
  EXPECT_EQ(EngineLogProcess("js: hello"), 0);
  EXPECT_EQ(EngineLogProcess("[12345678901234567890:1:x]"), 0);
  EXPECT_EQ(EngineLogProcess(""), 0);
}

// In a batch, one page's renderer running out of tile memory must not fail another page.
TEST(EngineLog, TileWarningsCountPerRenderer) {
  WatchEngineLog();
  const uint64_t mine = TileMemoryWarnings(4242), other = TileMemoryWarnings(4343);
  const std::string line =
      "[4242:4250:1216/125553.135782:ERROR:tile_manager.cc(1012)] WARNING: tile memory limits "
      "exceeded, some content may not draw\n";
  ASSERT_EQ(::write(STDERR_FILENO, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  for (int i = 0; i < 200 && TileMemoryWarnings(4242) == mine; ++i) ::usleep(10000);
  EXPECT_EQ(TileMemoryWarnings(4242), mine + 1);
  EXPECT_EQ(TileMemoryWarnings(4343), other);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The last lines before a crash say why it happened; the watcher must not swallow them.
TEST(EngineLogDeathTest, TheLastLinesBeforeACrashArrive) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // AddressSanitizer reports a SIGSEGV itself; the watcher leaves its handler alone.
  std::vector<int> signals{SIGABRT};
  if (!kAddressSanitizer) signals.push_back(SIGSEGV);
  for (int signal : signals) {
    EXPECT_EXIT(
        {
          WatchEngineLog();
          const std::string why = "terminate called: the reason\n";
          (void)!::write(STDERR_FILENO, why.data(), why.size());
          ::raise(signal);
        },
        testing::KilledBySignal(signal), "the reason")
        << signal;
  }
}
