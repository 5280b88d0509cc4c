#include <set>

#include <gtest/gtest.h>

#include "common/filestream.h"
#include "png/pngimage.h"
#include "png/pngwriter.h"
#include "png_test_support.h"

using namespace orv;
using namespace pngtest;

namespace {

// A 4 x 2 picture from two rows given in sample order (red, green, blue).
Bitmap24 TwoRows(const Bytes& top, const Bytes& bottom) {
  return MakePicture(4, 2, [&](int x, int y) {
    const Bytes& row = y == 0 ? top : bottom;
    return Rgb{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
  });
}

struct Chosen {
  int type;
  Bytes rows[5];
};

// Runs the writer's filter step over both rows; gives the choice for the second row and
// its filtered forms (empty for a type outside the set).
Chosen ChooseForSecondRow(uint8_t filterSet, const Bytes& top, const Bytes& bottom) {
  const Bitmap24 bmp = TwoRows(top, bottom);
  TPNGObject png;
  png.Assign(bmp);
  png.SetFilterSet(filterSet);
  TIdatWriter w(png);
  w.ConvertRow(bmp.ScanLine(0), w.FilterRow(5));
  w.ChooseFilter();
  w.ConvertRow(bmp.ScanLine(1), w.FilterRow(5));
  Chosen c;
  c.type = w.ChooseFilter();
  for (int t = 0; t < 5; ++t)
    if (uint8_t* r = w.FilterRow(t)) c.rows[t].assign(r, r + w.RowBytes());
  return c;
}

Bytes Hex(const char* text) {
  Bytes b;
  for (const char* p = text; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    b.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return b;
}

}  // namespace

TEST(PngFilter, PaethPredictorTieBreaks) {
  const struct {
    uint8_t a, b, c, expected;
  } cases[] = {
      {10, 10, 10, 10},    // all distances equal: left
      {20, 5, 10, 20},     // pa == pc < pb: left wins the tie
      {5, 20, 10, 20},     // pb == pc < pa: above wins the tie
      {5, 15, 10, 10},     // pc smallest: upper-left
      {255, 0, 128, 128},  // sums beyond a byte, no wrapping
      {0, 30, 30, 0},      // pa zero
      {30, 0, 30, 0},      // pb zero
      {100, 200, 250, 100},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PaethPredictor(c.a, c.b, c.c), c.expected)
        << int(c.a) << " " << int(c.b) << " " << int(c.c);
}

TEST(PngFilter, AllFourFiltersAgainstWorkedRows) {
  // A row with a non-zero row above it, filtered by hand.
  const Bytes prior = Hex("82 B7 0E EE 7F 1A 50 39 BE F0 7E C2");
  const Bytes raw = Hex("34 7F 06 6E D0 8F 5D C7 51 24 47 E3");
  const Chosen c = ChooseForSecondRow(0x1F, prior, raw);
  EXPECT_EQ(c.rows[0], raw);
  EXPECT_EQ(c.rows[1], Hex("34 7F 06 3A 51 89 EF F7 C2 C7 80 92"));
  EXPECT_EQ(c.rows[2], Hex("B2 C8 F8 80 51 75 0D 8E 93 34 C9 21"));
  EXPECT_EQ(c.rows[3], Hex("F3 24 FF DD 51 7F FE 43 AB 7E A5 5A"));
  EXPECT_EQ(c.rows[4], Hex("B2 C8 F8 EC 51 81 0D 48 93 34 80 92"));
  // No filtered form holds a byte equal to one of the two before it.
  EXPECT_EQ(c.type, 0);
}

TEST(PngFilter, ChooseFilterRules) {
  const char* noRepeatsPrior = "82 B7 0E EE 7F 1A 50 39 BE F0 7E C2";
  const char* noRepeatsRaw = "34 7F 06 6E D0 8F 5D C7 51 24 47 E3";
  const struct {
    const char* name;
    uint8_t set;
    const char* prior;
    const char* raw;
    int expected;
  } cases[] = {
      {"empty set", 0x00, noRepeatsPrior, noRepeatsRaw, 0},
      {"None alone", 0x01, noRepeatsPrior, noRepeatsRaw, 0},
      {"Up alone, chosen without counting", 0x04, noRepeatsPrior, noRepeatsRaw, 2},
      {"Paeth alone", 0x10, noRepeatsPrior, noRepeatsRaw, 4},
      {"bits above 4 are ignored", 0xE4, noRepeatsPrior, noRepeatsRaw, 2},
      {"no repeats anywhere gives None even when not allowed", 0x1E, noRepeatsPrior, noRepeatsRaw,
       0},
      // Counts: None 6, Sub 2, Up 2, Average 4, Paeth 2.
      {"tie keeps the earlier type", 0x06, "1E 1E 1E 0A 0A 1E 0A 00 1E 14 0A 00",
       "28 00 28 1E 1E 28 0A 28 00 28 00 00", 1},
      // Counts: None 4, Sub 3, Up 4, Average 0, Paeth 3.
      {"more repeats wins (Up over Paeth)", 0x14, "14 00 0A 0A 1E 00 00 0A 0A 1E 14 00",
       "28 14 14 1E 00 00 00 0A 28 0A 00 28", 2},
      // Counts: None 5, Sub 1, Up 2, Average 1, Paeth 4.
      {"more repeats wins (Paeth over Up)", 0x14, "14 14 1E 0A 1E 0A 1E 0A 0A 14 0A 0A",
       "0A 0A 28 0A 1E 1E 28 00 1E 00 00 00", 4},
      // Counts: None 4, Sub 1.
      {"None counts when allowed", 0x03, "00 14 0A 1E 14 1E 1E 14 0A 00 0A 0A",
       "1E 28 28 28 00 14 0A 0A 00 00 14 1E", 0},
      // Counts: Average 1, Paeth 1.
      {"tie between Average and Paeth", 0x18, "00 14 00 14 14 14 00 0A 1E 1E 0A 00",
       "14 0A 0A 00 00 1E 00 28 14 00 0A 0A", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseForSecondRow(c.set, Hex(c.prior), Hex(c.raw)).type, c.expected) << c.name;
  }
}

TEST(PngFilter, OnlyTheChosenFiltersAreComputed) {
  const Chosen c = ChooseForSecondRow(0x02, Hex("00 00 00 00 00 00 00 00 00 00 00 00"),
                                      Hex("01 02 03 04 05 06 07 08 09 0A 0B 0C"));
  EXPECT_EQ(c.type, 1);
  EXPECT_FALSE(c.rows[1].empty());
  EXPECT_TRUE(c.rows[2].empty());
  EXPECT_TRUE(c.rows[3].empty());
  EXPECT_TRUE(c.rows[4].empty());
}

TEST(PngFilter, EveryFilterSetDecodesExactly) {
  // Flat areas, gradients and noise, so that different rows favour different filters.
  uint32_t s = 7;
  const Bitmap24 bmp = MakePicture(61, 40, [&](int x, int y) {
    s = s * 1664525u + 1013904223u;
    if (y < 10) return Rgb{200, 200, 200};
    if (y < 20) return Rgb{uint8_t(x * 4), uint8_t(y * 6), uint8_t(x + y)};
    if (y < 30) return Rgb{uint8_t(s >> 24), uint8_t(s >> 16), uint8_t(s >> 8)};
    return Rgb{uint8_t(y * 5), uint8_t(y * 5), uint8_t(x % 3 * 80)};
  });
  for (uint8_t set : {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x06, 0x1E, 0x1F}) {
    SCOPED_TRACE(testing::Message() << "FilterSet " << int(set));
    TPNGObject png;
    png.Assign(bmp);
    png.SetFilterSet(set);
    TMemoryStream out;
    png.SaveToStream(out);
    ExpectDecodesTo(out.Bytes(), bmp);

    const Bytes raw = Inflate(IdatData(ParseChunks(out.Bytes())));
    ASSERT_EQ(raw.size(), (1 + 3 * 61u) * 40);
    std::set<int> used;
    for (size_t r = 0; r < 40; ++r) used.insert(raw[r * (1 + 3 * 61)]);
    for (int t : used) EXPECT_TRUE(t == 0 || (set & (1 << t))) << "type " << t;
    if (set == 0x1F) {
      EXPECT_GE(used.size(), 2u);
    }
  }
}

TEST(PngFilter, SinglePassSubMatchesConvertThenFilter) {
  const Bitmap24 bmp = NoisyPicture(37, 3);
  TPNGObject png;
  png.Assign(bmp);
  TIdatWriter general(png), fused(png);
  Bytes fusedRow(3 * 37);
  for (int y = 0; y < 3; ++y) {
    general.ConvertRow(bmp.ScanLine(y), general.FilterRow(5));
    ASSERT_EQ(general.ChooseFilter(), 1);
    fused.SubRowFromStore(bmp.ScanLine(y), fusedRow.data());
    EXPECT_EQ(fusedRow, Bytes(general.FilterRow(1), general.FilterRow(1) + 3 * 37)) << y;
  }
}
