#include "cli/pages_at_once.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <string>

namespace orv::cli {

int32_t PagesAtOnce(int32_t cores, uint64_t availableBytes, uint64_t pictureBytes) {
  int64_t pages = std::clamp<int64_t>(int64_t{cores} * 2, 2, kMostPagesAtOnce);
  if (availableBytes > 0) {
    // Half of the free memory at most: the system and the captures' peaks need the rest.
    const uint64_t perPage = kPageBaseBytes + pictureBytes;
    pages = std::min<int64_t>(pages, static_cast<int64_t>(availableBytes / 2 / perPage));
  }
  return static_cast<int32_t>(std::max<int64_t>(pages, 1));
}

bool IsOwnMachine(std::string_view host) {
  std::string h;
  for (const char c : host) h += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!h.empty() && h.back() == '.') h.pop_back();
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h.empty() || h == "localhost" || h == "::1") return true;
  // Names below localhost are this machine too (RFC 6761).
  if (h.size() > 10 && h.compare(h.size() - 10, 10, ".localhost") == 0) return true;
  // 127.0.0.0/8, written as four decimal parts.
  int parts = 0, digits = 0, value = 0, first = -1;
  for (const char c : h) {
    if (c == '.') {
      if (digits == 0) return false;
      if (parts++ == 0) first = value;
      digits = value = 0;
    } else if (c >= '0' && c <= '9' && digits < 3) {
      value = value * 10 + (c - '0');
      if (value > 255) return false;
      ++digits;
    } else {
      return false;
    }
  }
  return parts == 3 && digits > 0 && first == 127;
}

int32_t PagesPerHost(std::string_view host, int32_t asked) {
  if (asked > 0) return asked;
  return IsOwnMachine(host) ? INT32_MAX : kPolitePagesPerHost;
}

}  // namespace orv::cli
