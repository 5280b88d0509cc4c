// The picture size text "Name(W*H)" of the size box.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

struct SizeText {
  std::string Description;  // before the first "(", empty without one
  int32_t Width;            // 640 when missing or not a number
  int32_t Height;           // 480 when missing or not a number
};

SizeText ParseSizeText(std::string_view text);

}  // namespace orv
