/*
 * Turns a UTF-8 keyword and text into a PNG text chunk and places it in an image's chunk list.
 * AddTextChunk drives the work: it converts both strings to Latin-1, lets the outcome for the text
 * choose between tEXt and iTXt, and inserts the result ahead of IEND. The chunk constructors check
 * their arguments themselves, so they can also be used directly. Bad input raises EPngError before
 * the list is changed.
 */
#include "png/pngtext.h"

#include <cstring>
#include <memory>

namespace orv {

namespace {
bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t extra;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // Lead bytes C0 and C1 could only begin overlong forms and end in the rejection below, so
      // two-byte sequences need no minimum check later.
      extra = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // i + extra is the index of the last continuation byte, so a sequence cut off by the end is
    // refused before it is read: E2 82 alone gives 0 + 2 >= 2.
    if (i + extra >= s.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

void SetData(TChunk& chunk, const std::string& bytes) {
  chunk.ResizeData(static_cast<uint32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(chunk.Data(), bytes.data(), bytes.size());
}

void CheckNoZero(std::string_view text) {
  if (text.find('\0') != std::string_view::npos)
    throw EPngError("A PNG text may not hold a zero byte.");
}
}  // namespace

void CheckPngKeyword(std::string_view k) {
  const std::string shown(k);
  if (k.empty() || k.size() > 79)
    throw EPngError("The PNG keyword \"" + shown + "\" must be 1 to 79 characters long.");
  if (k.front() == ' ' || k.back() == ' ' || k.find("  ") != std::string_view::npos)
    throw EPngError("The PNG keyword \"" + shown +
                    "\" may not begin or end with a space or hold two spaces in a row.");
  for (char ch : k) {
    // Without the unsigned cast, a Latin-1 letter such as 0xE9 would be negative where char is
    // signed, and would fail the test for codes below 32.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 32 || (c > 126 && c < 161))
      throw EPngError("The PNG keyword \"" + shown + "\" holds a character that is not printable.");
  }
}

std::optional<std::string> Utf8ToLatin1(std::string_view utf8) {
  if (!ValidUtf8(utf8)) throw EPngError("The PNG text \"" + std::string(utf8) + "\" is not UTF-8.");
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c == 0xC2 || c == 0xC3) {
      // Two-byte forms up to U+00FF.
      out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

TChunktEXt::TChunktEXt(TPNGObject* owner, std::string_view keyword, std::string_view text)
    : TChunk(owner, "tEXt") {
  CheckPngKeyword(keyword);
  CheckNoZero(text);
  std::string data(keyword);
  data += '\0';
  data += text;
  SetData(*this, data);
}

TChunkiTXt::TChunkiTXt(TPNGObject* owner, std::string_view keyword, std::string_view text)
    : TChunk(owner, "iTXt") {
  CheckPngKeyword(keyword);
  CheckNoZero(text);
  if (!ValidUtf8(text)) throw EPngError("The PNG text \"" + std::string(text) + "\" is not UTF-8.");
  // Keyword, 0, compression flag 0, compression method 0, empty language tag and
  // translated keyword (each ended by 0), then the text.
  std::string data(keyword);
  // The explicit length keeps all five zeros; built from the literal alone, the string would stop
  // at the first and be empty.
  data.append(std::string("\0\0\0\0\0", 5));
  data += text;
  SetData(*this, data);
}

void AddTextChunk(TPNGObject& image, std::string_view utf8Keyword, std::string_view utf8Text) {
  const std::optional<std::string> keyword = Utf8ToLatin1(utf8Keyword);
  if (!keyword)
    throw EPngError("The PNG keyword \"" + std::string(utf8Keyword) +
                    "\" holds characters beyond Latin-1.");
  const std::optional<std::string> latin1 = Utf8ToLatin1(utf8Text);
  std::unique_ptr<TChunk> chunk;
  if (latin1)
    chunk = std::make_unique<TChunktEXt>(&image, *keyword, *latin1);
  else
    chunk = std::make_unique<TChunkiTXt>(&image, *keyword, utf8Text);
  // The image hands its list out read-only, but the list is its own non-const member and
  // the image frees every chunk the list holds, this one too.
  TPNGList& list = const_cast<TPNGList&>(image.ChunkList());
  int32_t at = list.Count();
  for (int32_t i = 0; i < list.Count(); ++i)
    if (list.Item(i)->TypeName() == "IEND") {
      at = i;
      break;
    }
  // The pointer is released only after the insertion, so the chunk is still freed if growing the
  // list throws.
  list.Insert(at, chunk.get());
  chunk.release();
}

}  // namespace orv
