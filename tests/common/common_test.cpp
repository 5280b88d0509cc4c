#include <gtest/gtest.h>

#include "common/bitmap24.h"
#include "common/checked.h"
#include "common/convert.h"
#include "common/errors.h"
#include "common/format.h"
#include "common/guard.h"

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
