/*
 * Turns one request record into a single log line, passing its text fields through a shared helper
 * that escapes and shortens them before they are joined.
 */
#include "serve/access_log.h"

#include <cstdio>

namespace orv::serve {

namespace {

constexpr size_t kMostParamBytes = 400;

std::string Escaped(const std::string& text, size_t most) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The limit counts escaped bytes and is tested before each character, so an escape such as
    // \x0a is never split.
    if (out.size() >= most) {
      out += "...";
      break;
    }
    // Unsigned, so UTF-8 bytes from 0x80 up pass through unchanged; as negative values they would
    // fall into the below-0x20 branch.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string AccessLogLine(const AccessRecord& r) {
  std::tm tm{};
  ::gmtime_r(&r.time, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
  char tail[64];
  std::snprintf(tail, sizeof tail, " %d %llu %.3f", r.status,
                static_cast<unsigned long long>(r.bytes), r.seconds);
  return std::string(when) + " " + Escaped(r.client, 64) + " " + Escaped(r.method, 16) + " " +
         Escaped(r.path, 200) + " \"" + Escaped(r.params, kMostParamBytes) + "\"" + tail;
}

}  // namespace orv::serve
