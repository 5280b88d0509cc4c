#include "cli/pages_at_once.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace orv::cli {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

TEST(PagesAtOnce, TwoACoreAsFarAsHalfTheFreeMemoryHoldsThem) {
  const uint64_t hd = 1920 * 1080 * 4;  // a 1920 x 1080 capture, roughly
  struct Case {
    int32_t cores;
    uint64_t available;
    uint64_t picture;
    int32_t pages;
  } cases[] = {
      {1, 0, hd, 2},                     // free memory unknown: the cores decide
      {2, 24576 * kMiB, hd, 4},          // two a core
      {15, 24576 * kMiB, hd, 8},         // never more than kMostPagesAtOnce
      {4, 1024 * kMiB, hd, 2},           // 512 MiB to share: two pages of ~228 MiB
      {4, 300 * kMiB, hd, 1},            // too little for two: one, never none
      {8, 8192 * kMiB, 1024 * kMiB, 3},  // large pictures: 4 GiB / 1.2 GiB each
      {0, 24576 * kMiB, hd, 2},          // no core reported: still two
  };
  for (const Case& c : cases)
    EXPECT_EQ(PagesAtOnce(c.cores, c.available, c.picture), c.pages)
        << c.cores << " cores, " << c.available / kMiB << " MiB free";
}

}  // namespace
}  // namespace orv::cli
