// --resume: a job whose picture is there whole is not taken again. No Qt.
#pragma once

#include "cli/command_line.h"

namespace orv::cli {

// Whether the job's picture is there already (a file, or a link to one) and whole: its
// format's frame complete (capture/picture_check.h) and of the job's device pixels. Any
// other file there (empty, cut off, of another size or format) is taken again and then
// replaced as any picture is. When the picture is whole and the job asks for world files,
// those missing are written (a run killed between the picture and its world files left
// them out). Raises orv::Exception naming the file when they cannot be written.
//
// The first call for a folder also removes the temporary files that an earlier run, ended
// by a kill or a crash, left in it (those that no process is writing).
bool PictureAlreadyWritten(const Job& job);

}  // namespace orv::cli
