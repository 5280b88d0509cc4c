// The service's counters in the Prometheus text format (series named orvanta_...): requests
// by status, render seconds as a histogram, and the gauges the caller reads at scrape time
// (queue, pages at work, memory). No Qt.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace orv::serve {

struct MetricsGauges {
  int64_t queued = 0;
  int64_t pagesAtWork = 0;
  uint64_t programBytes = 0;  // resident memory of the program
  uint64_t engineBytes = 0;   // resident memory of the engine's processes
  bool takingWork = false;
};

class TServeMetrics {
 public:
  // Upper bounds of the render histogram's buckets, in seconds (+Inf follows).
  static constexpr std::array<double, 10> kBuckets = {0.1, 0.25, 0.5, 1, 2, 5, 10, 30, 60, 120};

  void CountRequest(int status) { ++FRequests[status]; }
  // A picture rendered (the time from its start on a page to its file).
  void ObserveRender(double seconds);

  std::string Text(const MetricsGauges& gauges) const;

 private:
  std::map<int, uint64_t> FRequests;
  std::array<uint64_t, kBuckets.size()> FBucketCounts{};
  uint64_t FRenders = 0;
  double FRenderSum = 0;
};

}  // namespace orv::serve
