// How much memory a capture takes, and the refusal of one that would not fit: the system
// would otherwise end the program half way through it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orv {

// What a capture and the save after it take beyond what the engine and the view already
// hold for the page, for a page of `width` x `height` CSS pixels at `scale`.
uint64_t CaptureMemoryBytes(int64_t width, int64_t height, double scale);

// Why a capture of that size cannot be made with `availableBytes` free, naming the largest
// size of the same shape that would fit; nothing when it fits or the memory is unknown (0).
std::optional<std::string> MemoryRefusal(int width, int height, double scale,
                                         uint64_t availableBytes);

}  // namespace orv
