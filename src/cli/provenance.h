// The optional provenance of a picture (--metadata): what was asked for, from where and
// when, as keyword and text pairs for PNG text chunks and as one JPEG comment.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"

namespace orv::cli {

struct ProvenanceField {
  std::string keyword;  // a PNG keyword (ASCII)
  std::string text;     // UTF-8
};

// Place, Zoom, Map URL, Size, Scale, Creation Time, Software: the size in picture pixels,
// the time in UTC as ISO 8601.
std::vector<ProvenanceField> ProvenanceFields(const Job& job, std::string_view mapUrl,
                                              int32_t pictureWidth, int32_t pictureHeight,
                                              std::time_t when);

// "2024-05-01T12:00:00Z"
std::string IsoTimeUtc(std::time_t when);

// One "Keyword: text" line per field, for a JPEG comment.
std::string CommentText(const std::vector<ProvenanceField>& fields);

}  // namespace orv::cli
