#include "cli/pages_at_once.h"

#include <algorithm>

namespace orv::cli {

int32_t PagesAtOnce(int32_t cores, uint64_t availableBytes, uint64_t pictureBytes) {
  int64_t pages = std::clamp<int64_t>(int64_t{cores} * 2, 2, kMostPagesAtOnce);
  if (availableBytes > 0) {
    // Half of the free memory at most: the system and the captures' peaks need the rest.
    const uint64_t perPage = kPageBaseBytes + pictureBytes;
    pages = std::min<int64_t>(pages, static_cast<int64_t>(availableBytes / 2 / perPage));
  }
  return static_cast<int32_t>(std::max<int64_t>(pages, 1));
}

}  // namespace orv::cli
