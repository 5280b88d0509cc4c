// A job's files with its decorations: the title, attribution, scale bar, north arrow and
// overlays painted into a raster picture's rows as they are written, and the attribution
// into the file's metadata. Without decorations the files are those of WriteJobPicture.
#pragma once

#include <ctime>
#include <string>

#include "common/picture_rows.h"
#include "job/job.h"

namespace orv::cli {

// Whether decorations are painted into the rows of this format's pictures (a format that
// draws them itself, such as a vector page, takes the rows as they were taken).
bool PaintsDecorationsIntoRows(OutputFormat format);

// Writes the picture through WriteJobPicture. `pageAttribution` is the page's own, used
// when the job draws the attribution and names none. May run on a thread other than the
// GUI's (it paints on an image only).
void WriteDecoratedJobPicture(const TPictureRows& picture, const Job& job,
                              const std::string& mapUrl, std::time_t when,
                              const std::string& pageAttribution);

}  // namespace orv::cli
