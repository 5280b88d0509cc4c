// A job's files: the picture in its format, with the provenance and the density when
// asked for, and its world files, as the file road's description of them. No Qt.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "capture/world_file.h"
#include "common/picture_rows.h"
#include "job/job.h"

namespace orv::cli {

// The georeference of a job's picture (`madeFor` names the file in a refusal of its place):
// the page's centre is the place. A sheet's picture starts where its page does, also when
// it leaves out the page's last fraction of a pixel.
WorldFile JobWorldFile(const Job& job, std::string_view madeFor);

// Writes a captured picture to job.output through the file road (capture/picture_files.h):
// without --metadata and --dpi exactly the bytes the window's save writes; with them the
// provenance as PNG text chunks, a JPEG comment or the GeoTIFF's description, and the
// density. Then the world file, .prj and .aux.xml when asked for. Every file replaces an
// existing one only once it has been written whole. Raises orv::Exception naming the file.
// `picture` may be read on a thread other than the GUI's.
// `attribution`, when not empty, is written into the file's metadata too (a PNG's
// Copyright text, a line of the JPEG comment or the GeoTIFF's description; a BMP has none).
// A PDF's `pdfLayer` holds its page with what is drawn over the map (capture/pdf_writer.h;
// empty: a plain page); its title is the job's, its subject the attribution.
void WriteJobPicture(const TPictureRows& picture, const Job& job, const std::string& mapUrl,
                     std::time_t when, const std::string& attribution = {},
                     const std::string& pdfLayer = {});

}  // namespace orv::cli
