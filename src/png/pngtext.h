// Text chunks: a keyword and a text, for the optional provenance of a saved picture.
// tEXt holds Latin-1 text; a text with characters beyond Latin-1 goes into an iTXt chunk
// as UTF-8 instead, so nothing is lost or replaced by look-alikes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "png/pngimage.h"

namespace orv {

// A tEXt chunk: keyword, a zero byte, then the text, both Latin-1.
class TChunktEXt : public TChunk {
 public:
  // Raises EPngError for a keyword that breaks the standard's rules (CheckPngKeyword) or a
  // text with a zero byte.
  TChunktEXt(TPNGObject* owner, std::string_view latin1Keyword, std::string_view latin1Text);
};

// An iTXt chunk: keyword, uncompressed, no language tag, no translated keyword, UTF-8 text.
class TChunkiTXt : public TChunk {
 public:
  // Raises EPngError for a bad keyword, or a text that is not UTF-8 or holds a zero byte.
  TChunkiTXt(TPNGObject* owner, std::string_view latin1Keyword, std::string_view utf8Text);
};

// The keyword rules of the PNG standard: 1 to 79 printable Latin-1 characters (codes 32 to
// 126 and 161 to 255), no space at the start or the end and no two spaces in a row.
// Raises EPngError naming the keyword.
void CheckPngKeyword(std::string_view latin1Keyword);

// The Latin-1 form of a UTF-8 text, or nullopt when a character lies beyond Latin-1.
// Raises EPngError when the text is not valid UTF-8.
std::optional<std::string> Utf8ToLatin1(std::string_view utf8);

// Adds a text chunk before IEND (at the end when there is no IEND): tEXt when the UTF-8
// keyword and text fit Latin-1, else iTXt. The keyword must fit Latin-1 either way.
void AddTextChunk(TPNGObject& image, std::string_view utf8Keyword, std::string_view utf8Text);

}  // namespace orv
