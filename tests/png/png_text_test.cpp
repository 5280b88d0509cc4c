// Text chunks for provenance, read back by libpng: tEXt for Latin-1 text, iTXt for the
// rest, the keyword rules, and the place before IEND.
#include "png/pngtext.h"

#include <csetjmp>

#include "png/pngimage.h"
#include "png_test_support.h"

namespace pngtest {
namespace {

struct TextEntry {
  std::string keyword, text;
  int compression;  // libpng's: -1 tEXt, 1 iTXt uncompressed
};

struct MemoryReader {
  const Bytes* file;
  size_t pos = 8;
};

// Every text chunk of the file as libpng reports it (the whole file is decoded).
std::vector<TextEntry> ReadTexts(const Bytes& file) {
  std::vector<TextEntry> out;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  MemoryReader reader{&file};
  if (setjmp(png_jmpbuf(png))) {
    ADD_FAILURE() << "libpng could not read the file";
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
  }
  png_set_read_fn(png, &reader, [](png_structp p, png_bytep data, size_t length) {
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(p));
    if (r->pos + length > r->file->size()) png_error(p, "read past the end");
    std::memcpy(data, r->file->data() + r->pos, length);
    r->pos += length;
  });
  png_set_sig_bytes(png, 8);
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_textp text = nullptr;
  int count = png_get_text(png, info, &text, nullptr);
  for (int i = 0; i < count; ++i) {
    const size_t length = text[i].compression > 0 ? text[i].itxt_length : text[i].text_length;
    out.push_back({text[i].key, std::string(text[i].text, length), text[i].compression});
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

Bytes Save(const orv::TPNGObject& image) {
  orv::TMemoryStream stream;
  image.SaveToStream(stream);
  return stream.Bytes();
}

TEST(PngTextTest, ChunksGoBeforeIendAndDecode) {
  const orv::Bitmap24 picture = NoisyPicture(40, 30);
  orv::TPNGObject image;
  image.Assign(picture);
  const Bytes plain = Save(image);
  orv::AddTextChunk(image, "Place", "Sanya, China");
  orv::AddTextChunk(image, "Map URL", "http://h/maps?q=Z\xC3\xBCrich&z=12");  // "ü" fits Latin-1
  orv::AddTextChunk(image, "Comment", "\xE4\xB8\x89\xE4\xBA\x9A (Sanya)");    // Chinese: iTXt
  const Bytes file = Save(image);

  const std::vector<Chunk> chunks = ParseChunks(file);
  std::vector<std::string> types;
  for (const Chunk& c : chunks) types.push_back(c.type);
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "tEXt", "tEXt", "iTXt", "IEND"}));
  // The picture itself is untouched.
  ExpectDecodesTo(file, picture);
  EXPECT_EQ(IdatData(chunks), IdatData(ParseChunks(plain)));

  const std::vector<TextEntry> texts = ReadTexts(file);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].keyword, "Place");
  EXPECT_EQ(texts[0].text, "Sanya, China");
  EXPECT_EQ(texts[0].compression, PNG_TEXT_COMPRESSION_NONE);
  // tEXt holds Latin-1: the "ü" is the single byte FC in the file.
  EXPECT_EQ(texts[1].text, "http://h/maps?q=Z\xFCrich&z=12");
  EXPECT_EQ(texts[2].keyword, "Comment");
  EXPECT_EQ(texts[2].text, "\xE4\xB8\x89\xE4\xBA\x9A (Sanya)");
  EXPECT_EQ(texts[2].compression, PNG_ITXT_COMPRESSION_NONE);
}

TEST(PngTextTest, KeywordAndTextRules) {
  orv::TPNGObject image;
  image.Assign(NoisyPicture(2, 2));
  const std::string longest(79, 'k');
  EXPECT_NO_THROW(orv::AddTextChunk(image, longest, ""));
  EXPECT_NO_THROW(orv::AddTextChunk(image, "Caf\xC3\xA9 Name", "x"));  // Latin-1 keyword
  for (const std::string& bad :
       {std::string(), longest + "k", std::string(" Lead"), std::string("Trail "),
        std::string("Two  spaces"), std::string("Tab\tkey"), std::string("Nul\0key", 7),
        std::string("\xE4\xB8\x89"), std::string("\xC2\xA0nbsp")})
    EXPECT_THROW(orv::AddTextChunk(image, bad, "x"), orv::EPngError) << bad;
  EXPECT_THROW(orv::AddTextChunk(image, "Key", std::string("a\0b", 3)), orv::EPngError);
  EXPECT_THROW(orv::AddTextChunk(image, "Key", "\xC3"), orv::EPngError);          // cut off
  EXPECT_THROW(orv::AddTextChunk(image, "Key", "\xC0\xAF"), orv::EPngError);      // overlong
  EXPECT_THROW(orv::AddTextChunk(image, "Key", "\xED\xA0\x80"), orv::EPngError);  // surrogate
  // The refused chunks left nothing behind: IHDR, IDAT, the two good ones, IEND.
  EXPECT_EQ(image.ChunkList().Count(), 5);
  const std::vector<TextEntry> texts = ReadTexts(Save(image));
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1].keyword, "Caf\xE9 Name");
}

TEST(PngTextTest, Latin1Conversion) {
  EXPECT_EQ(orv::Utf8ToLatin1("plain"), "plain");
  EXPECT_EQ(orv::Utf8ToLatin1("\xC3\xBF\xC2\xA9"), "\xFF\xA9");
  EXPECT_EQ(orv::Utf8ToLatin1("\xC4\x80"), std::nullopt);  // U+0100
  EXPECT_EQ(orv::Utf8ToLatin1("\xF0\x9F\x97\xBA"), std::nullopt);
}

}  // namespace
}  // namespace pngtest
