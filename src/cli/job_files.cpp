#include "cli/job_files.h"

#include "capture/picture_files.h"
#include "capture/world_file.h"
#include "cli/provenance.h"

namespace orv::cli {

void WriteJobPicture(const TPictureRows& picture, const Job& job, const std::string& mapUrl,
                     std::time_t when, const std::string& attribution) {
  TPictureFiles files;
  files.Output = job.output;
  files.Format = job.format;
  files.Dpi = job.dpi;
  files.SideFiles = job.worldFile;
  const bool geoTiff = job.format == OutputFormat::GeoTiff;
  // Computed first: a place the world file cannot use must not leave a picture behind alone.
  if (geoTiff || job.worldFile)
    files.World =
        ComputeWorldFile(PlaceForWorldFile(job.place, geoTiff ? "GeoTIFF file" : "world file"),
                         job.zoom, picture.Width(), picture.Height(), job.scale);
  if (job.metadata)
    files.Metadata = ProvenanceFields(job, mapUrl, picture.Width(), picture.Height(), when);
  if (!attribution.empty() && job.format != OutputFormat::Bmp)
    files.Metadata.push_back({"Copyright", attribution});
  WritePictureFiles(picture, files);
}

}  // namespace orv::cli
