// Text to number conversion used for settings values and typed sizes.
#pragma once

#include <cstdint>
#include <string_view>

namespace orv {

// A signed 32-bit integer from text, or the fallback. Accepts leading blanks, one
// optional sign, then decimal digits, or hexadecimal digits after "$", "x", "X", "0x"
// or "0X". Nothing may follow the digits. Decimal must fit the signed 32-bit range;
// hexadecimal may use all 32 bits (FFFFFFFF is -1).
int32_t IntOrDefault(std::string_view text, int32_t fallback);

}  // namespace orv
