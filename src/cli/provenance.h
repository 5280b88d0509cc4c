// The optional provenance of a picture (--metadata): what was asked for, from where and
// when, as the file road's metadata (PNG text chunks, one JPEG comment, the GeoTIFF's
// description).
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "capture/picture_files.h"
#include "cli/command_line.h"

namespace orv::cli {

// A keyword (ASCII) and its text (UTF-8), as the file road writes it.
using ProvenanceField = TMetadataField;

// Place, Zoom, Map URL, Size, Scale, Creation Time, Software: the size in picture pixels,
// the time in UTC as ISO 8601.
std::vector<ProvenanceField> ProvenanceFields(const Job& job, std::string_view mapUrl,
                                              int32_t pictureWidth, int32_t pictureHeight,
                                              std::time_t when);

// "2024-05-01T12:00:00Z"
std::string IsoTimeUtc(std::time_t when);

// One "Keyword: text" line per field, for a JPEG comment or a GeoTIFF's description.
using orv::CommentText;

}  // namespace orv::cli
