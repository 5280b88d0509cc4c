// The per-host rule over a clock of the test's own: pages count where they have requests
// open, not while they settle.
#include "cli/host_slots.h"

#include <gtest/gtest.h>

namespace orv::cli {
namespace {

constexpr int64_t kLinger = THostSlots::kLingerMs;
constexpr bool kLoaded = true, kQuiet = true;

// One page of `host` from its start to its end, nothing open after `endMs`.
void WholeJob(THostSlots& slots, uint64_t page, const std::string& host, const THostUses& uses,
              int64_t startMs, int64_t endMs) {
  slots.Begin(page, host, startMs);
  slots.Saw(page, uses, !kLoaded, !kQuiet, startMs + 1);
  THostUses ended;
  for (const auto& entry : uses) ended[entry.first] = {0, 0};
  slots.Saw(page, ended, kLoaded, kQuiet, endMs);
  slots.End(page);
}

TEST(HostSlots, ASettlingPageFreesItsHostOnceItsLastRequestHasPassed) {
  THostSlots slots(1);
  slots.Begin(1, "map.example", 0);
  // Before its first request is seen, it counts on its own host.
  EXPECT_FALSE(slots.HasRoom("map.example", 0));
  slots.Saw(1, {{"map.example", {1, -1}}}, !kLoaded, !kQuiet, 10);
  EXPECT_FALSE(slots.HasRoom("map.example", 10));
  // The first page of its host: what it will ask is not known, so it counts until quiet.
  slots.Saw(1, {{"map.example", {0, kLinger}}}, kLoaded, !kQuiet, 200);
  EXPECT_FALSE(slots.HasRoom("map.example", 200));
  slots.Saw(1, {{"map.example", {0, 500}}}, kLoaded, kQuiet, 600);
  EXPECT_TRUE(slots.HasRoom("map.example", 600));
  slots.End(1);

  // The next one settles without counting: a moment after its last request ended.
  slots.Begin(2, "map.example", 1000);
  slots.Saw(2, {{"map.example", {3, -1}}}, kLoaded, !kQuiet, 1010);
  slots.Saw(2, {{"map.example", {0, 0}}}, kLoaded, !kQuiet, 1100);
  EXPECT_FALSE(slots.HasRoom("map.example", 1100));
  slots.Saw(2, {{"map.example", {0, kLinger}}}, kLoaded, !kQuiet, 1100 + kLinger);
  EXPECT_TRUE(slots.HasRoom("map.example", 1100 + kLinger));
  EXPECT_EQ(slots.Fetching("map.example", 1100 + kLinger), 0);
  // A new wave of requests counts it again; its end frees it for good.
  slots.Saw(2, {{"map.example", {2, 0}}}, kLoaded, !kQuiet, 1500);
  EXPECT_FALSE(slots.HasRoom("map.example", 1500));
  slots.End(2);
  EXPECT_TRUE(slots.HasRoom("map.example", 1500));

  // A page that asks for nothing beyond its document (which the ledger does not count).
  slots.Begin(3, "map.example", 2000);
  slots.Saw(3, {}, kLoaded, !kQuiet, 2000 + kLinger);
  EXPECT_TRUE(slots.HasRoom("map.example", 2000 + kLinger));
}

TEST(HostSlots, APageFetchingFromTwoHostsCountsOnBoth) {
  THostSlots slots(1);
  slots.Begin(1, "map.example", 0);
  slots.Saw(1, {{"map.example", {1, -1}}, {"tiles.example", {3, -1}}}, kLoaded, !kQuiet, 50);
  EXPECT_EQ(slots.Fetching("map.example", 50), 1);
  EXPECT_EQ(slots.Fetching("tiles.example", 50), 1);
  EXPECT_FALSE(slots.HasRoom("tiles.example", 50));
  // Quiet, then fetching tiles again: it counts on the tile host alone, and the map's
  // next page, which would fetch tiles too, waits for that host.
  slots.Saw(1, {{"map.example", {0, 500}}, {"tiles.example", {0, 500}}}, kLoaded, kQuiet, 600);
  slots.Saw(1, {{"tiles.example", {2, -1}}}, kLoaded, !kQuiet, 700);
  EXPECT_EQ(slots.Fetching("map.example", 700), 0);
  EXPECT_EQ(slots.Fetching("tiles.example", 700), 1);
  EXPECT_TRUE(slots.HasRoom("elsewhere.example", 700));
  EXPECT_FALSE(slots.HasRoom("map.example", 700));
}

TEST(HostSlots, ANewPageCountsOnTheHostsItsKindFetchedFromUntilItHasAskedThem) {
  THostSlots slots(2);
  WholeJob(slots, 1, "map.example", {{"map.example", {1, -1}}, {"tiles.example", {4, -1}}}, 0, 500);
  // Page 2 is loaded and has paused, but has not asked the tile host yet: it is about to.
  slots.Begin(2, "map.example", 1000);
  slots.Saw(2, {{"map.example", {0, 2 * kLinger}}}, kLoaded, !kQuiet, 1300);
  EXPECT_EQ(slots.Fetching("tiles.example", 1300), 1);
  slots.Begin(3, "map.example", 1300);
  EXPECT_EQ(slots.Fetching("tiles.example", 1300), 2);
  EXPECT_FALSE(slots.HasRoom("map.example", 1300));
  // A page of another host that never used the tile host may start.
  EXPECT_TRUE(slots.HasRoom("elsewhere.example", 1300));
  // Once it has asked and paused, page 2 settles without counting.
  slots.Saw(2, {{"map.example", {0, 400}}, {"tiles.example", {0, kLinger}}}, kLoaded, !kQuiet,
            1400);
  EXPECT_EQ(slots.Fetching("tiles.example", 1400), 1);
  EXPECT_EQ(slots.Fetching("map.example", 1400), 1);
}

TEST(HostSlots, BetweenTwoWavesAPageStillCountsAndWhatItsLastJobDidDoesNot) {
  THostSlots slots(1);
  WholeJob(slots, 1, "map.example", {{"map.example", {1, -1}}}, 0, 500);
  slots.Begin(1, "map.example", 1000);
  // An end seen before this job began belongs to the page's last job.
  slots.Saw(1, {{"old.example", {0, 500}}}, !kLoaded, !kQuiet, 1100);
  EXPECT_EQ(slots.Fetching("old.example", 1100), 0);
  slots.Saw(1, {{"map.example", {1, -1}}}, kLoaded, !kQuiet, 1400);
  // The wave's last tile ended a moment ago; the next wave comes within the linger.
  slots.Saw(1, {{"map.example", {0, kLinger / 2}}}, kLoaded, !kQuiet, 1500);
  EXPECT_FALSE(slots.HasRoom("map.example", 1500));
  slots.Saw(1, {{"map.example", {0, kLinger}}}, kLoaded, !kQuiet, 1450 + kLinger);
  EXPECT_TRUE(slots.HasRoom("map.example", 1450 + kLinger));
}

}  // namespace
}  // namespace orv::cli
