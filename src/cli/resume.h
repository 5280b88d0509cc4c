// --resume: a job whose picture exists is not taken again. Pictures are only ever renamed
// into place whole, so an existing one is complete. No Qt.
#pragma once

#include "cli/command_line.h"

namespace orv::cli {

// Whether the job's picture is there already (a file, or a link to one). When it is and
// the job asks for world files, those missing are written (a run killed between the
// picture and its world files left them out). Raises orv::Exception naming the file when
// they cannot be written.
bool PictureAlreadyWritten(const Job& job);

}  // namespace orv::cli
