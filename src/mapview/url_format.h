// The map request URL: a template with printf-like directives filled with the place
// and the zoom level.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

// Built-in templates: the China edition and the global edition of the map site.
extern const char* const kChinaMapUrl;
extern const char* const kGlobalMapUrl;

// The place as it goes into the URL: every byte outside the unreserved set
// (letters, digits, "-", ".", "_", "~") and "," is percent-encoded, so that "&", "#",
// "%", "+" and the like stay part of the place instead of changing the request.
std::string EncodePlaceForUrl(std::string_view place);

// The template formatted with the encoded place and the zoom level. Raises
// EConvertError when the template's directives do not fit the two arguments.
std::string FormatMapUrl(std::string_view urlTemplate, std::string_view place, int32_t zoom);

}  // namespace orv
