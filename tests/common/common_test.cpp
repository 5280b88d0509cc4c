#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/bitmap24.h"
#include "common/checked.h"
#include "common/convert.h"
#include "common/errors.h"
#include "common/format.h"
#include "common/guard.h"
#include "common/limits.h"
#include "common/quoted_input.h"

using namespace orv;

TEST(IntOrDefault, EachRuleOfTheConversion) {
  struct Case {
    const char* text;
    int32_t expected;
  };
  const Case cases[] = {
      {"42", 42},
      {"   42", 42},  // leading blanks
      {"42 ", -1},
      {"", -1},  // trailing blank, empty
      {" ", -1},
      {"+7", 7},  // blanks only, plus sign
      {"-7", -7},
      {"--7", -1},  // one sign only
      {"$1F", 31},
      {"x1f", 31},  // hex prefixes
      {"X10", 16},
      {"0x0C", 12},
      {"0X0c", 12},
      {"-$10", -16},  // sign before a hex prefix
      {"$FFFFFFFF", -1},
      {"$80000000", INT32_MIN},  // hex uses all 32 bits
      {"$100000000", -1},
      {"0x", -1},  // too wide, prefix without digits
      {"$", -1},
      {"-", -1},
      {"2147483647", INT32_MAX},
      {"2147483648", -1},  // decimal range
      {"-2147483648", INT32_MIN},
      {"-2147483649", -1},
      {"12abc", -1},
      {"abc", -1},
      {"1F", -1},
      {"0012", 12},  // hex digits need a prefix
      {"99999999999999999999", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IntOrDefault(c.text, -1), c.expected) << '"' << c.text << '"';
  EXPECT_EQ(IntOrDefault("abc", 640), 640);
}

TEST(Format, DirectivesAndErrors) {
  EXPECT_EQ(Format("q=%s&z=%d", {std::string("Sanya, China"), 10}), "q=Sanya, China&z=10");
  EXPECT_EQ(Format("100%% %s", {"x", 3}), "100% x");  // surplus argument ignored
  EXPECT_EQ(Format("[%5d][%-4s][%.3d][%x][%0:d][%.2s]", {7, "abc", 5, 255}),
            "[    7][abc ][005][FF][7][ab]");
  EXPECT_EQ(Format("%D/%S", {-3, "t"}), "-3/t");
  EXPECT_EQ(Format("no directives", {"x", 1}), "no directives");

  struct Bad {
    const char* fmt;
    const char* message;
  };
  const Bad bad[] = {
      {"%d then %s", "Format '%d then %s' invalid or incompatible with argument"},
      {"%s %d %s", "No argument for format '%s %d %s'"},
      {"trailing %", "Format 'trailing %' invalid or incompatible with argument"},
      {"%f", "Format '%f' invalid or incompatible with argument"},
      {"http://example.invalid/maps?q=%s&z=%d&t=%s",
       "No argument for format 'http://example.invalid/maps?q=%'"},  // first 31 characters
      // Padding is bounded in all, so a template cannot ask for gigabytes.
      {"%600000s%600000d", "Format '%600000s%600000d' invalid or incompatible with argument"},
  };
  for (const Bad& b : bad) {
    try {
      Format(b.fmt, {"place", 10});
      ADD_FAILURE() << b.fmt;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), b.message);
    }
  }
}

TEST(ErrorBox, FullStopRuleAndGuard) {
  EXPECT_EQ(ErrorBoxText("Stream write error"), "Stream write error.");
  EXPECT_EQ(ErrorBoxText("Done!"), "Done!");  // '!' sorts before '.'
  EXPECT_EQ(ErrorBoxText("ends."), "ends.");
  EXPECT_EQ(ErrorBoxText(""), "");

  std::vector<std::string> shown;
  auto previous = SetErrorReporter([&](const std::string& t) { shown.push_back(t); });
  Guarded([] { throw EWriteError("Stream write error"); });
  Guarded([] { CheckedAdd(INT32_MAX, 1); });
  Guarded([] {});
  SetErrorReporter(previous);
  EXPECT_EQ(shown, (std::vector<std::string>{"Stream write error.", "Arithmetic overflow."}));
}

TEST(CheckedArithmetic, RaisesInsteadOfWrapping) {
  EXPECT_EQ(CheckedSub(763, 156), 607);
  EXPECT_THROW(CheckedSub(INT32_MIN, 1), EIntOverflow);
  EXPECT_THROW(CheckedMul(65536, 65536), EIntOverflow);
}

TEST(Bitmap24, LayoutAndResizeKeepTopLeft) {
  Bitmap24 b;
  EXPECT_EQ(b.Width(), 0);
  b.SetSize(5, 2);
  EXPECT_EQ(b.RowStride(), 16u);
  EXPECT_EQ(b.ScanLine(0), b.Bits() + 16);  // top row stored last
  EXPECT_EQ(b.ScanLine(0)[0], 0xFF);        // new area is white
  b.ScanLine(0)[0] = 1;                     // top-left blue
  b.ScanLine(1)[14] = 2;                    // bottom-right red
  b.SetSize(6, 3);
  EXPECT_EQ(b.ScanLine(0)[0], 1);
  EXPECT_EQ(b.ScanLine(1)[14], 2);
  EXPECT_EQ(b.ScanLine(1)[15], 0xFF);
  EXPECT_EQ(b.ScanLine(2)[0], 0xFF);
  b.SetSize(1, 1);
  EXPECT_EQ(b.ScanLine(0)[0], 1);
  EXPECT_THROW(b.SetSize(100000, 100000000), EOutOfResources);
  EXPECT_EQ(b.Width(), 1);  // a failed resize keeps the picture
  b.SetSize(-5, 7);         // negative counts as 0, as for the overview's bitmap
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Height(), 7);
  b.SetSize(0, 0);
  EXPECT_EQ(b.SizeBytes(), 0u);
}

// A scale is taken in parts when it is p/q with q at most 64: what such a scale written in
// decimals is, and what it is not.
TEST(ScaleRatio, SmallFractionsOnly) {
  const std::pair<double, std::optional<TScaleRatio>> cases[] = {
      {1.0, TScaleRatio{1, 1}},
      {2.0, TScaleRatio{2, 1}},
      {8.0, TScaleRatio{8, 1}},
      {1.25, TScaleRatio{5, 4}},
      {1.5, TScaleRatio{3, 2}},
      {2.5, TScaleRatio{5, 2}},
      {4.0 / 3, TScaleRatio{4, 3}},
      {1.3333333333, TScaleRatio{4, 3}},  // within 1e-9 of 4/3
      {1.1, TScaleRatio{11, 10}},
      {7.0 / 6, TScaleRatio{7, 6}},
      {1.015625, TScaleRatio{65, 64}},
      {1.3333333, std::nullopt},  // 2.5e-8 away: another scale
      {1.01, std::nullopt},       // 101/100
      {1.0 + 1.0 / 65, std::nullopt},
      {0.5, std::nullopt},  // below 1
      {0.0, std::nullopt},
      {-2.0, std::nullopt},
      {std::nan(""), std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {1e300, std::nullopt},
  };
  for (const auto& [scale, ratio] : cases) {
    EXPECT_EQ(ScaleRatio(scale), ratio) << scale;
    EXPECT_EQ(BandsPossible(scale), ratio.has_value()) << scale;
  }
}

// The command line takes large pages in bands at every scale with a small ratio; the window
// only at a whole scale; a scale without one keeps a page in one piece on both roads.
TEST(PictureLimits, FitsAtFractionalScales) {
  constexpr auto CL = TCaptureRoad::CommandLine, Window = TCaptureRoad::Window;
  struct Case {
    int64_t width, height;
    double scale;
    TCaptureRoad road;
    bool fits;
  } cases[] = {
      {12000, 400, 1.5, CL, true},  // 18000 x 600 device pixels, in columns
      {12000, 12000, 1.5, CL, true},
      {21845, 100, 1.5, CL, true},  // 32767.5: 32768 device pixels wide
      {21846, 100, 1.5, CL, false},
      {100, 43690, 1.5, CL, true},  // 65535 high
      {100, 43691, 1.5, CL, false},
      {21845, 21845, 1.5, CL, true},
      {21845, 21846, 1.5, CL, false},  // more than 32768 x 32768 in all
      {13600, 400, 1.25, CL, true},
      {26214, 100, 1.25, CL, true},
      {26215, 100, 1.25, CL, false},
      {13000, 400, 4.0 / 3, CL, true},
      {13000, 400, 1.3333333333, CL, true},
      {16500, 400, 1.015625, CL, true},
      {12000, 400, 1.5, Window, false},  // the window draws it in one piece
      {10922, 10922, 1.5, Window, true},
      {13000, 400, 1.3333333, CL, false},  // no small ratio: one piece
      {12288, 400, 1.3333333, CL, true},
      {17000, 400, 1.01, CL, false},
      {16221, 400, 1.01, CL, true},
      {40000, 10, 0.5, CL, false},
      {30000, 30000, 0.5, CL, true},
      {16384, 16384, 2.0, CL, true},
      {16385, 100, 2.0, CL, false},
      {8192, 8192, 2.0, Window, true},
      {8193, 8192, 2.0, Window, false},
      {0, -5, 1.25, CL, true},  // no pixels
  };
  for (const Case& c : cases)
    EXPECT_EQ(PictureSizeFits(c.width, c.height, c.scale, c.road), c.fits)
        << c.width << " x " << c.height << " at " << c.scale
        << (c.road == CL ? " (command line)" : " (window)");
}

namespace {
// Every "up to W x H pixels" the message offers (and at scale 1 its "such as W x H").
std::vector<std::pair<int, int>> OfferedSizes(const std::string& message, bool scaleOne) {
  std::vector<std::pair<int, int>> sizes;
  for (const char* lead : {"up to ", "(such as "}) {
    if (!scaleOne && lead[1] == 's') continue;  // device pixels then, not a page's
    for (size_t at = message.find(lead); at != std::string::npos; at = message.find(lead, at + 1)) {
      int w = 0, h = 0, end = 0;
      if (std::sscanf(message.c_str() + at + std::strlen(lead), "%d x %d%n", &w, &h, &end) != 2)
        continue;
      const std::string after = message.substr(at + std::strlen(lead) + end, 8);
      if (after.starts_with(" pixels") || after.starts_with(")")) sizes.emplace_back(w, h);
    }
  }
  return sizes;
}
}  // namespace

// A refused size's message offers sizes that can be captured: each of them is accepted at
// that scale on that road (the window's hint at the command line on the command line's).
TEST(PictureLimits, EverySizeOfferedFits) {
  const double scales[] = {1.0, 1.1, 1.25, 4.0 / 3, 1.5, 1.6, 2.0, 2.5, 3.0, 7.9, 1.01, 1.2345678};
  const std::pair<int64_t, int64_t> sizes[] = {
      {40000, 10}, {10, 70000},    {40000, 40000}, {30000, 30000}, {17000, 17000},  {20000, 400},
      {1, 40000},  {65536, 65536}, {33000, 33000}, {16385, 16385}, {99999999999, 7}};
  for (const TCaptureRoad road : {TCaptureRoad::Window, TCaptureRoad::CommandLine})
    for (const double scale : scales)
      for (const auto& [w, h] : sizes) {
        if (PictureSizeFits(w, h, scale, road)) continue;
        const std::string message = PictureTooLargeMessage(w, h, scale, road);
        const auto offered = OfferedSizes(message, scale == 1.0);
        // (A page too small to capture is told its least size instead: ImpossibleSizes.)
        EXPECT_TRUE(!offered.empty() ||
                    (road == TCaptureRoad::CommandLine && PageTooSmallToCapture(w, h, scale)))
            << message;
        for (const auto& [ow, oh] : offered) {
          // The window's own message names what the command line takes at scale 1.
          const TCaptureRoad on = message.find("(orvanta capture) draws pages of up to " +
                                               std::to_string(ow)) != std::string::npos
                                      ? TCaptureRoad::CommandLine
                                      : road;
          EXPECT_TRUE(PictureSizeFits(ow, oh, scale, on)) << ow << " x " << oh << ": " << message;
          EXPECT_GE(ow, 1);
          EXPECT_GE(oh, 1);
        }
      }
}

// Pages the command line cannot capture, however long it waits: too thin for the capture's
// mark, or (at a scale that is not whole) too small to hold it whole; the message says so,
// and the least page it names is captured.
TEST(PictureLimits, ImpossibleSizes) {
  constexpr auto CL = TCaptureRoad::CommandLine;
  struct Case {
    int64_t width, height;
    double scale;
    bool fits;
    const char* reason;  // a part of the message of a page refused
  } cases[] = {
      {1, 65536, 1, false, "at least 4 pixels wide"},
      {1, 16384, 1, false, "at least 4 pixels wide"},
      {1, 16385, 1, false, "at least 4 pixels wide"},
      {2, 40000, 1, false, "at least 4 pixels wide"},
      {3, 65536, 1, false, "at least 4 pixels wide"},
      {3, 1, 1, false, "at least 4 pixels wide"},
      {3, 70000, 1, false, "too large as well: at most 32768 device pixels wide, 65536 high"},
      {4, 1, 1, true, ""},
      {4, 65536, 1, true, ""},
      {32768, 1, 1, true, ""},
      {3, 100, 2, false, "at least 4 pixels wide"},
      {2, 32768, 2, false, "(4 x 65536 device pixels)"},
      {4, 1, 2, true, ""},
      {4, 32768, 2, true, ""},
      {15, 100, 1.25, false, "at least 16 x 8 pixels"},
      {4, 100, 1.25, false, "at least 16 x 8 pixels"},
      {100, 7, 1.25, false, "at least 16 x 8 pixels"},
      {8, 40000, 1.25, false, "at least 16 x 8 pixels"},
      {8, 60000, 1.25, false, "too large as well"},
      {16, 8, 1.25, true, ""},
      {16, 52428, 1.25, true, ""},
      {26214, 8, 1.25, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " +
                 std::to_string(c.scale));
    EXPECT_EQ(PictureSizeFits(c.width, c.height, c.scale, CL), c.fits);
    EXPECT_EQ(PageTooSmallToCapture(c.width, c.height, c.scale), !c.fits);
    if (c.fits) continue;
    const std::string message = PictureTooLargeMessage(c.width, c.height, c.scale, CL);
    EXPECT_NE(message.find("cannot be captured"), std::string::npos) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    int leastW = 0, leastH = 1;
    const size_t at = message.find("at least ");
    ASSERT_NE(at, std::string::npos) << message;
    std::sscanf(message.c_str() + at, "at least %d x %d", &leastW, &leastH);
    if (message.find("too large as well") == std::string::npos) {
      EXPECT_TRUE(PictureSizeFits(std::max<int64_t>(c.width, leastW),
                                  std::max<int64_t>(c.height, leastH), c.scale, CL))
          << message;
    }
  }
  // The window's road sizes buffers and views of any size: only its capture minds the mark.
  EXPECT_TRUE(PictureSizeFits(1, 1, 1.0, TCaptureRoad::Window));
  EXPECT_TRUE(PictureSizeFits(0, 0, 1.25, CL));
}

// The message tells which scales are taken in parts.
TEST(PictureLimits, MessageNamesTheScalesTakenInParts) {
  const std::string oneBand =
      PictureTooLargeMessage(13000, 400, 1.3333333, TCaptureRoad::CommandLine);
  EXPECT_NE(oneBand.find("a scale such as 1.25 or 1.5 whose denominator is at most 64"),
            std::string::npos)
      << oneBand;
  EXPECT_NE(oneBand.find("up to 12288 x 400 pixels can be captured"), std::string::npos) << oneBand;
  const std::string banded = PictureTooLargeMessage(30000, 400, 1.25, TCaptureRoad::CommandLine);
  EXPECT_NE(banded.find("37500 x 500 device pixels"), std::string::npos) << banded;
  EXPECT_NE(banded.find("up to 26214 x 400 pixels can be captured"), std::string::npos) << banded;
  const std::string window = PictureTooLargeMessage(12000, 400, 1.5, TCaptureRoad::Window);
  EXPECT_NE(window.find("up to 10922 x 400 pixels can be captured"), std::string::npos) << window;
  EXPECT_NE(window.find("at this scale the command line (orvanta capture) draws pages of up to "
                        "32768 x 32768 device pixels in bands"),
            std::string::npos)
      << window;
}

// Input in a message: whole up to 80 characters, else its start and end around "…", 80
// characters in all, never a character cut in two.
TEST(QuotedInput, LongInputIsCutToItsEnds) {
  const auto chars = [](const std::string& s) {
    return std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; });
  };
  const std::string e = "\xC3\xA9", cut = "\xE2\x80\xA6";  // é, …
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += e;
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"", ""},
      {"Sanya, China", "Sanya, China"},
      {std::string(80, 'a'), std::string(80, 'a')},
      {eighty, eighty},  // 160 bytes, 80 characters
      {std::string(60, 'a') + std::string(21, 'b'),
       std::string(60, 'a') + cut + std::string(19, 'b')},
      {std::string(20 << 20, 'x'), std::string(60, 'x') + cut + std::string(19, 'x')},
      {eighty + "z", eighty.substr(0, 120) + cut + eighty.substr(124) + "z"},
      {std::string(59, 'a') + "\xF0\x9F\x97\xBA" + std::string(40, 'b'),  // a map emoji at the cut
       std::string(59, 'a') + "\xF0\x9F\x97\xBA" + cut + std::string(19, 'b')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 100));
    EXPECT_EQ(ShortInput(c.text), c.shown);
    EXPECT_LE(chars(ShortInput(c.text)), 80);
    EXPECT_EQ(QuotedInput(c.text), "\"" + c.shown + "\"");
  }
}
