// Input as messages quote it: a value, a cell, a name from a file or the command line may be
// megabytes long, and a message that copies it whole floods the terminal and the memory.
// No Qt.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orv {

// The most characters of an input that a message shows.
inline constexpr size_t kQuotedInputChars = 80;

// `text` whole when it has at most kQuotedInputChars characters (UTF-8 code points; a byte
// that is not UTF-8 counts as one); otherwise its start and its end with "…" between them,
// kQuotedInputChars characters in all, never cutting a character in two.
std::string ShortInput(std::string_view text);

// ShortInput(text) in double quotes.
std::string QuotedInput(std::string_view text);

}  // namespace orv
