/*
 * Fills a URL template with a zoom level and a place that is percent-encoded byte by byte first.
 */
#include "url_format.h"

#include "common/format.h"

namespace orv {

const char* const kChinaMapUrl = "http://ditu.google.cn/maps?q=%s&z=%d&output=embed&hf=0";
const char* const kGlobalMapUrl = "http://maps.google.com/maps?q=%s&z=%d&output=embed&hf=0";

std::string EncodePlaceForUrl(std::string_view place) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(place.size() * 3);
  for (const char ch : place) {
    // Bytes above 127 may be negative as char, which would break the index into kHex.
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || c == ',';
    if (keep) {
      out += ch;
    } else {
      // A space (0x20) becomes "%20"; a UTF-8 letter of two bytes becomes two such triplets.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string FormatMapUrl(std::string_view urlTemplate, std::string_view place, int32_t zoom) {
  return Format(urlTemplate, {EncodePlaceForUrl(place), zoom});
}

}  // namespace orv
