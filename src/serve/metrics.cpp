/*
 * Keeps running totals of answers and render times and writes them, with the gauges handed in, as
 * one Prometheus scrape. The counters are plain members without a lock, so counting and writing
 * must happen in the same thread.
 */
#include "serve/metrics.h"

#include <charconv>

namespace orv::serve {

namespace {

// to_chars gives the shortest text that reads back as the same double and ignores the locale, so
// 0.25 is "0.25" even where the decimal sign is a comma.
std::string Number(double v) {
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

void Header(std::string& out, const char* name, const char* type, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

void TServeMetrics::ObserveRender(double seconds) {
  ++FRenders;
  FRenderSum += seconds;
  // Buckets are cumulative, as the format wants: a render of 0.3 s raises the 0.5 bucket and each
  // larger one, but not 0.1 or 0.25. One of 200 s raises none and shows only in +Inf.
  for (size_t i = 0; i < kBuckets.size(); ++i)
    if (seconds <= kBuckets[i]) ++FBucketCounts[i];
}

std::string TServeMetrics::Text(const MetricsGauges& g) const {
  std::string out;
  Header(out, "orvanta_requests_total", "counter", "Requests answered, by HTTP status.");
  // A status has no line until it has been counted once; the map keeps the lines in order of
  // status.
  for (const auto& [status, n] : FRequests)
    out += "orvanta_requests_total{status=\"" + std::to_string(status) + "\"} " +
           std::to_string(n) + "\n";
  Header(out, "orvanta_render_seconds", "histogram", "Seconds from a picture's start to its file.");
  for (size_t i = 0; i < kBuckets.size(); ++i)
    out += "orvanta_render_seconds_bucket{le=\"" + Number(kBuckets[i]) + "\"} " +
           std::to_string(FBucketCounts[i]) + "\n";
  // The +Inf bucket must equal the count below, so both print FRenders.
  out += "orvanta_render_seconds_bucket{le=\"+Inf\"} " + std::to_string(FRenders) + "\n";
  out += "orvanta_render_seconds_sum " + Number(FRenderSum) + "\n";
  out += "orvanta_render_seconds_count " + std::to_string(FRenders) + "\n";
  Header(out, "orvanta_queue_length", "gauge", "Requests waiting for a page.");
  out += "orvanta_queue_length " + std::to_string(g.queued) + "\n";
  Header(out, "orvanta_pages_at_work", "gauge", "Pages rendering a request.");
  out += "orvanta_pages_at_work " + std::to_string(g.pagesAtWork) + "\n";
  Header(out, "orvanta_memory_bytes", "gauge", "Resident memory, by process kind.");
  out += "orvanta_memory_bytes{process=\"program\"} " + std::to_string(g.programBytes) + "\n";
  out += "orvanta_memory_bytes{process=\"engine\"} " + std::to_string(g.engineBytes) + "\n";
  Header(out, "orvanta_up", "gauge",
         "1 while the service takes work, 0 while it starts or drains.");
  out += std::string("orvanta_up ") + (g.takingWork ? "1" : "0") + "\n";
  return out;
}

}  // namespace orv::serve
