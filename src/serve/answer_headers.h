// What a picture's answer says about it besides its bytes: its Content-Type by the file's
// extension, a Content-Disposition, and the plan and georeference (zoom, scale, size and
// the extent in EPSG:3857, when the place is a "lat,lon" pair). No Qt.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "job/job.h"

namespace orv::serve {

using Headers = std::vector<std::pair<std::string, std::string>>;

// "image/png" for "x.png"...; application/octet-stream for an extension it does not know.
std::string ContentTypeOf(const std::string& fileName);

// The headers of the answer carrying `job`'s picture, written as `fileName`.
Headers PictureHeaders(const Job& job, const std::string& fileName);

}  // namespace orv::serve
