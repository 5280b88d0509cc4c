// Text made safe for a JSON document, for the lines the program writes (reports, plans).
// No Qt.
#pragma once

#include <string>
#include <string_view>

namespace orv {

// `text` as a JSON string, quotes included: quote, backslash and control characters
// escaped, bytes that are not UTF-8 replaced by U+FFFD so that the line stays valid JSON.
std::string JsonString(std::string_view text);

}  // namespace orv
