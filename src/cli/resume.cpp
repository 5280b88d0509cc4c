#include "cli/resume.h"

#include <cmath>
#include <filesystem>

#include "capture/world_file.h"

namespace orv::cli {

namespace fs = std::filesystem;

bool PictureAlreadyWritten(const Job& job) {
  std::error_code ec;
  if (!fs::is_regular_file(job.output, ec)) return false;
  if (!job.worldFile) return true;
  const bool complete = fs::exists(WorldFileName(job.output), ec) &&
                        fs::exists(PrjFileName(job.output), ec) &&
                        fs::exists(AuxXmlFileName(job.output), ec);
  if (complete) return true;
  // The picture has the device pixels of its size at the scale, as when it was written.
  const int32_t width = static_cast<int32_t>(std::lround(job.width * job.scale));
  const int32_t height = static_cast<int32_t>(std::lround(job.height * job.scale));
  try {
    SaveWorldFiles(job.output, ComputeWorldFile(PlaceForWorldFile(job.place), job.zoom, width,
                                                height, job.scale));
  } catch (const Exception& e) {
    throw Exception("the picture exists, but its missing world file was not written: " +
                    e.Message());
  }
  return true;
}

}  // namespace orv::cli
