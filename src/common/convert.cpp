/*
 * Reads blanks, sign, hex prefix and digits in one pass, gathering an unsigned magnitude whose
 * sign and range are settled only at the end.
 */
#include "convert.h"

namespace orv {

int32_t IntOrDefault(std::string_view text, int32_t fallback) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Catches an empty text, a lone sign and a bare prefix such as "0x".
  if (i >= text.size()) return fallback;  // no digits at all

  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (hex && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return fallback;  // anything after the digits, a trailing blank included
    value = value * (hex ? 16 : 10) + digit;
    // Checked after each digit, so the 64-bit value cannot wrap however long the text is.
    if (value > 0xFFFFFFFFull) return fallback;
  }

  // All 32 bits are taken as they stand: "$80000000" gives -2147483648 and "-$FFFFFFFF" gives 1.
  if (hex) {
    const auto bits = static_cast<uint32_t>(value);
    const auto signedValue = static_cast<int32_t>(bits);
    // Negating INT32_MIN keeps it, as 32-bit two's complement does.
    return negative ? static_cast<int32_t>(0u - bits) : signedValue;
  }
  // The negative side reaches one further: "-2147483648" fits, while "2147483648" gives the
  // fallback.
  if (negative)
    return value <= 2147483648ull ? static_cast<int32_t>(-static_cast<int64_t>(value)) : fallback;
  return value <= 2147483647ull ? static_cast<int32_t>(value) : fallback;
}

}  // namespace orv
