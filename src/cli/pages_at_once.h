// How many pages a batch loads at once when --jobs does not say: a page spends most of its
// time waiting for its network and for its map to settle, so two a core keep the cores
// busy, as far as the free memory holds them all. No Qt.
#pragma once

#include <cstdint>

namespace orv::cli {

// What one page of the engine takes beyond its picture, measured at 1920 x 1080 (the
// program and the engine's processes together, proportional set size).
constexpr uint64_t kPageBaseBytes = uint64_t{220} << 20;
// The most the rule below chooses, and the most --jobs (or ORVANTA_BATCH_PAGES) may ask.
constexpr int32_t kMostPagesAtOnce = 8;
constexpr int32_t kMaxPagesAtOnce = 16;

// `cores` the processors this process may run on, `availableBytes` the free memory (0:
// unknown), `pictureBytes` what the largest job's capture takes. At least 1.
int32_t PagesAtOnce(int32_t cores, uint64_t availableBytes, uint64_t pictureBytes);

}  // namespace orv::cli
