#include "common/quoted_input.h"

namespace orv {

namespace {
constexpr std::string_view kCut = "\xE2\x80\xA6";  // "…"
// Both ends are kept: a name's start says what it is, a path's end which file.
constexpr size_t kTailChars = 19;
constexpr size_t kHeadChars = kQuotedInputChars - 1 - kTailChars;

bool Continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte where character `n` starts (the size when there are fewer), counted from the
// start; at most 3 continuation bytes belong to one character.
size_t ByteOfChar(std::string_view text, size_t n) {
  size_t at = 0;
  for (size_t chars = 0; at < text.size(); ++chars) {
    if (chars == n) return at;
    ++at;
    for (int k = 0; k < 3 && at < text.size() && Continues(text[at]); ++k) ++at;
  }
  return at;
}
}  // namespace

std::string ShortInput(std::string_view text) {
  // Far fewer bytes than could be too many characters: the whole of it.
  if (text.size() <= kQuotedInputChars) return std::string(text);
  const size_t head = ByteOfChar(text, kHeadChars);
  if (ByteOfChar(text.substr(head), kQuotedInputChars - kHeadChars) == text.size() - head)
    return std::string(text);  // at most kQuotedInputChars characters after all
  // The tail's start: kTailChars characters from the end, found by walking back over the
  // continuation bytes of each.
  size_t tail = text.size();
  for (size_t chars = 0; chars < kTailChars && tail > head; ++chars) {
    --tail;
    for (int k = 0; k < 3 && tail > head && Continues(text[tail]); ++k) --tail;
  }
  std::string cut(text.substr(0, head));
  cut += kCut;
  cut += text.substr(tail);
  return cut;
}

std::string QuotedInput(std::string_view text) { return "\"" + ShortInput(text) + "\""; }

}  // namespace orv
