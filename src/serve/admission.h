// Whether a render request may wait for a page: a bounded queue, so that a burst gets a
// quick 429 with a time to come back rather than a hang. No Qt.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orv::serve {

struct QueueAnswer {
  bool admitted = false;
  int retryAfterSeconds = 0;  // when refused: the Retry-After header's value
};

// `queued` requests are not on a page yet, `freePages` of the `pages` have none, at most
// `maxQueue` may wait; `typicalSeconds` is a recent render's time (0: none yet). A request
// that a free page takes waits for nothing and is always admitted. A refused client is
// asked to come back when the queue ahead of it has probably moved on by one round of
// pages.
inline QueueAnswer AdmitToQueue(int64_t queued, int64_t freePages, int64_t pages, int64_t maxQueue,
                                double typicalSeconds) {
  const int64_t waiting = queued - std::max<int64_t>(freePages, 0);
  if (waiting < 0 || waiting < maxQueue) return {true, 0};
  const double rounds =
      static_cast<double>(waiting + 1) / static_cast<double>(std::max<int64_t>(pages, 1));
  const double seconds = std::ceil(rounds * std::max(typicalSeconds, 1.0));
  return {false, static_cast<int>(std::clamp(seconds, 1.0, 120.0))};
}

}  // namespace orv::serve
