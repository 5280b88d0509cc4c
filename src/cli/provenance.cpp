/*
 * Turns a job, its map URL, the picture's size and a time into the keyword and text pairs of the
 * metadata, in a fixed order.
 */
#include "cli/provenance.h"

#include <charconv>

namespace orv::cli {

std::string IsoTimeUtc(std::time_t when) {
  std::tm tm{};
  // The result goes into a local struct, so calls on several threads share no buffer.
  gmtime_r(&when, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::vector<ProvenanceField> ProvenanceFields(const Job& job, std::string_view mapUrl,
                                              int32_t pictureWidth, int32_t pictureHeight,
                                              std::time_t when) {
  char scale[32];
  // Gives the shortest text that reads back as the same number, whatever the locale; it adds no
  // terminating zero, so the string is cut at `end`.
  const auto [end, ec] = std::to_chars(scale, scale + sizeof scale, job.scale);
  return {
      {"Place", job.place},
      {"Zoom", std::to_string(job.zoom)},
      {"Map URL", std::string(mapUrl)},
      {"Size", std::to_string(pictureWidth) + "x" + std::to_string(pictureHeight)},
      {"Scale", ec == std::errc() ? std::string(scale, end) : std::string("1")},
      {"Creation Time", IsoTimeUtc(when)},
      {"Software", VersionText()},
  };
}

}  // namespace orv::cli
