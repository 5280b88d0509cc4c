/*
 * Completes a layer PDF by copying it byte for byte and appending an incremental update, so
 * objects that are not replaced keep their offsets. TLayerReader parses the layer: ReadXref fills
 * its table of offsets, which Object needs, and CollectPages then lists the pages in order.
 * WritePdfPages writes through a TCountingStream, whose count gives the offsets for the new
 * cross-reference table and the length of each image stream. New objects take numbers from one
 * running counter, while changed pages are written again under their old numbers. The image data
 * comes from callbacks, for which WritePdfImageData is an encoder.
 */
#include "capture/pdf_writer.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>

#include "capture/jpeg_writer.h"
#include "common/errors.h"

namespace orv {

namespace {

constexpr double kEarthRadius = 6378137.0;  // the sphere of Web Mercator
constexpr double kPi = 3.14159265358979323846;
constexpr double kMaxPageUnits = 14400;

// Numbers as PDF writes them: no exponent, a point whatever the locale.
std::string Num(double v, int decimals = 6) {
  char buf[64];
  // What would round to nothing becomes a plain zero, so that -0.0000001 gives "0" and not "-0".
  if (std::fabs(v) < 0.5 * std::pow(10.0, -decimals)) v = 0;
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  std::string s(buf, r.ptr);
  // Zeros are cut only behind a point: 612.500000 becomes 612.5 and 612.000000 becomes 612, but
  // with no decimals 100 must keep its zeros.
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

// A text string: literal when ASCII, else UTF-16BE with its byte order mark.
std::string PdfText(std::string_view utf8) {
  // Control characters count as not ASCII here, so a line break in the text sends the whole of it
  // to the UTF-16 form.
  bool ascii = true;
  for (unsigned char c : utf8)
    if (c >= 0x80 || c < 0x20) ascii = false;
  if (ascii) {
    std::string s = "(";
    for (char c : utf8) {
      // A bare parenthesis or backslash would change where the literal string ends or what it
      // says.
      if (c == '(' || c == ')' || c == '\\') s += '\\';
      s += c;
    }
    return s + ")";
  }
  static const char* hex = "0123456789ABCDEF";
  std::string s = "<FEFF";
  // One UTF-16 code unit as four hex digits, the high digit first.
  const auto unit = [&](uint32_t u) {
    for (int shift = 12; shift >= 0; shift -= 4) s += hex[(u >> shift) & 0xF];
  };
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // A byte that cannot lead a sequence, or a sequence cut off by the end of the text, becomes
    // U+FFFD, and reading goes on at the next byte.
    uint32_t cp = 0xFFFD;
    // The lead byte's high bits tell the sequence's length. For the euro sign, E2 82 AC, 0xE2 >> 4
    // is 14, so n is 3; the mask 0x7F >> 3 keeps 2, and the two bytes after it add six bits each:
    // 0x82, then 0x20AC.
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > utf8.size()) {
      i += 1;
    } else {
      cp = n == 1 ? c : c & (0x7F >> n);
      for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
      i += n;
    }
    // Beyond 16 bits a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, which gives D83D
    // and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return s + ">";
}

// A key of the document's information made a PDF name: its letters and digits.
std::string InfoKey(std::string_view keyword) {
  // Keeping just ASCII letters and digits means the name needs no escapes. The result can be
  // empty, and the caller then leaves the field out.
  std::string key;
  for (char c : keyword)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key += c;
  return key;
}

// The time is told in UTC, hence the Z, and the parentheses make it a complete PDF string: 86400
// gives (D:19700102000000Z).
std::string PdfDate(std::time_t when) {
  std::tm tm{};
  gmtime_r(&when, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "(D:%04d%02d%02d%02d%02d%02dZ)", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Counts what passes, for the offsets of the cross-reference table and the streams' lengths.
class TCountingStream : public TStream {
 public:
  // Counting starts at zero here, so the counts are file offsets only if the wrapped stream stands
  // at the start of the PDF and the layer passes through this object too.
  explicit TCountingStream(TStream& out) : FOut(out) {}
  void WriteBuffer(const void* data, size_t count) override {
    FOut.WriteBuffer(data, count);
    FCount += count;
  }
  void Write(std::string_view text) { WriteBuffer(text.data(), text.size()); }
  uint64_t Count() const { return FCount; }

 private:
  TStream& FOut;
  uint64_t FCount = 0;
};

// --- Reading the layer: its cross-reference table, objects and dictionaries ---------------

[[noreturn]] void NotALayer(const std::string& why) {
  // Being noreturn, it lets the parsing methods end on a refusal without a value to return.
  throw Exception("The PDF's pages could not be laid out (" + why + ")");
}

bool IsSpace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}
bool IsDelimiter(char c) {
  return IsSpace(c) || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' || c == '(' ||
         c == ')' || c == '%';
}

// Holds a view, not a copy, so the text must outlive the reader. Positions are relative to that
// text, which may be the whole layer or just one dictionary or array. Object needs ReadXref to
// have run first; the other lookups do not.
class TLayerReader {
 public:
  explicit TLayerReader(std::string_view pdf) : FPdf(pdf) {}

  // A comment counts as blank up to its line's end. When nothing but blanks is left the result is
  // the text's size, which callers must test before they read a character.
  size_t SkipSpace(size_t at) const {
    while (at < FPdf.size()) {
      if (IsSpace(FPdf[at])) {
        ++at;
      } else if (FPdf[at] == '%') {
        while (at < FPdf.size() && FPdf[at] != '\n' && FPdf[at] != '\r') ++at;
      } else {
        break;
      }
    }
    return at;
  }

  // The end of the value that starts at `at` (after blanks): a dictionary, an array, a
  // string, a name, a reference "N G R" or another single token.
  size_t ValueEnd(size_t at) const {
    at = SkipSpace(at);
    if (at >= FPdf.size()) NotALayer("cut off");
    if (FPdf.compare(at, 2, "<<") == 0) {
      // Keys and values are passed over alike, and nested dictionaries recurse, so the first >>
      // met at this level is the one that closes it: in "<< /A << /B 1 >> >>" the inner call takes
      // the first.
      at += 2;
      for (;;) {
        at = SkipSpace(at);
        if (at >= FPdf.size()) NotALayer("a dictionary is not closed");
        if (FPdf.compare(at, 2, ">>") == 0) return at + 2;
        at = ValueEnd(at);
      }
    }
    if (FPdf[at] == '[') {
      ++at;
      for (;;) {
        at = SkipSpace(at);
        if (at >= FPdf.size()) NotALayer("an array is not closed");
        if (FPdf[at] == ']') return at + 1;
        at = ValueEnd(at);
      }
    }
    if (FPdf[at] == '(') {
      // Balanced parentheses may stand unescaped inside a string: in "(a(b)c)" the depth goes 1,
      // 2, 1, 0, and the string ends at the last one.
      int depth = 0;
      for (; at < FPdf.size(); ++at) {
        // The character after a backslash is skipped, so that an escaped parenthesis does not
        // change the depth.
        if (FPdf[at] == '\\') {
          ++at;
        } else if (FPdf[at] == '(') {
          ++depth;
        } else if (FPdf[at] == ')' && --depth == 0) {
          return at + 1;
        }
      }
      NotALayer("a string is not closed");
    }
    // A hexadecimal string. This must come after the test for "<<", which begins with the same
    // character.
    if (FPdf[at] == '<') {
      const size_t end = FPdf.find('>', at);
      if (end == std::string_view::npos) NotALayer("a string is not closed");
      return end + 1;
    }
    // A name's slash is itself a delimiter, so the search for the token's end starts after it.
    const size_t end = TokenEnd(at + (FPdf[at] == '/' ? 1 : 0));
    // A reference: two numbers and R.
    if (IsNumber(at, end)) {
      // Looks two tokens ahead before deciding: "12 0 R" is one value, while in "[0 0 612 792]"
      // the first 0 is followed by 0 and then 612, so just that 0 is taken. The delimiter asked
      // for after R keeps a longer word that starts with R from passing as a reference.
      const size_t g = SkipSpace(end), gEnd = TokenEnd(g);
      const size_t r = SkipSpace(gEnd);
      if (IsNumber(g, gEnd) && r < FPdf.size() && FPdf[r] == 'R' &&
          (r + 1 == FPdf.size() || IsDelimiter(FPdf[r + 1])))
        return r + 1;
    }
    return end;
  }

  // A dictionary's entries: each key (without its slash) and its value's text.
  std::vector<std::pair<std::string, std::string>> Entries(std::string_view dict) const {
    // A second reader over the dictionary's text alone; its positions count from that text's
    // start, and so do the substrings taken below.
    const TLayerReader in(dict);
    size_t at = in.SkipSpace(0);
    if (dict.compare(at, 2, "<<") != 0) NotALayer("a dictionary was expected");
    at += 2;
    std::vector<std::pair<std::string, std::string>> entries;
    for (;;) {
      at = in.SkipSpace(at);
      if (at >= dict.size()) NotALayer("a dictionary is not closed");
      if (dict.compare(at, 2, ">>") == 0) return entries;
      if (dict[at] != '/') NotALayer("a dictionary's key is not a name");
      const size_t keyEnd = in.TokenEnd(at + 1);
      const size_t valueAt = in.SkipSpace(keyEnd);
      const size_t valueEnd = in.ValueEnd(valueAt);
      entries.emplace_back(std::string(dict.substr(at + 1, keyEnd - at - 1)),
                           std::string(dict.substr(valueAt, valueEnd - valueAt)));
      at = valueEnd;
    }
  }

  // Looks at the dictionary's own level, not into nested ones, and gives an empty string when the
  // key is absent. References come back as text, such as "2 0 R", and are not followed.
  std::string Value(std::string_view dict, std::string_view key) const {
    for (auto& [k, v] : Entries(dict))
      if (k == key) return v;
    return {};
  }

  // The values of an array's text.
  std::vector<std::string> Items(std::string_view array) const {
    const TLayerReader in(array);
    size_t at = in.SkipSpace(0);
    // What is not an array counts as an array of one, since /Contents may be "5 0 R" as well as
    // "[5 0 R 6 0 R]". Empty text gives one empty item, which RefNumber and Box both refuse.
    if (at >= array.size() || array[at] != '[') return {std::string(array)};
    ++at;
    std::vector<std::string> items;
    for (;;) {
      at = in.SkipSpace(at);
      if (at >= array.size()) NotALayer("an array is not closed");
      if (array[at] == ']') return items;
      const size_t end = in.ValueEnd(at);
      items.emplace_back(array.substr(at, end - at));
      at = end;
    }
  }

  // The object number of a reference "N G R".
  static int RefNumber(std::string_view ref) {
    // Takes the leading number and checks that the text ends in R; the generation between them is
    // not looked at.
    int n = -1;
    const auto r = std::from_chars(ref.data(), ref.data() + ref.size(), n);
    if (r.ec != std::errc() || ref.empty() || ref.back() != 'R' || n < 0)
      NotALayer("a reference was expected");
    return n;
  }

  // Reads the cross-reference tables, the newest first.
  void ReadXref() {
    // Each update appends its own startxref, so the last one in the file leads to the newest
    // table.
    const size_t sx = FPdf.rfind("startxref");
    if (sx == std::string_view::npos) NotALayer("no startxref");
    FStartXref = NumberAt(SkipSpace(sx + 9));
    uint64_t at = FStartXref;
    // The limit ends a chain of /Prev links that leads back to itself.
    for (int sections = 0; sections < 64; ++sections) {
      size_t p = SkipSpace(at);
      if (FPdf.compare(p, 4, "xref") != 0) NotALayer("no cross-reference table");
      p = SkipSpace(p + 4);
      // A table is a run of subsections, each headed by its first object number and its count: "7
      // 2" is followed by the entries of objects 7 and 8. The trailer keyword ends the run.
      while (FPdf.compare(p, 7, "trailer") != 0) {
        const uint64_t first = NumberAt(p);
        p = SkipSpace(TokenEnd(p));
        const uint64_t count = NumberAt(p);
        p = SkipSpace(TokenEnd(p));
        for (uint64_t i = 0; i < count; ++i) {
          const uint64_t offset = NumberAt(p);
          p = SkipSpace(TokenEnd(p));
          p = SkipSpace(TokenEnd(p));  // the generation
          if (p >= FPdf.size()) NotALayer("the cross-reference table is cut off");
          const bool used = FPdf[p] == 'n';
          p = SkipSpace(p + 1);
          if (used) FOffsets.emplace(static_cast<int>(first + i), offset);  // newest kept
        }
      }
      p = SkipSpace(p + 7);
      const std::string_view trailer = FPdf.substr(p, ValueEnd(p) - p);
      // The newest trailer is met first and kept; its /Root and /Size describe the document as it
      // now stands.
      if (FTrailer.empty()) FTrailer = std::string(trailer);
      const std::string prev = Value(trailer, "Prev");
      if (prev.empty()) return;
      at = NumberAt(0, prev);
    }
    NotALayer("too many updates");
  }

  // An object's value (its dictionary, without a stream that follows).
  std::string Object(int number) const {
    // Objects without an entry in use, or with an offset beyond the end, are refused here, so
    // callers never get an empty value for a missing object.
    const auto it = FOffsets.find(number);
    if (it == FOffsets.end() || it->second >= FPdf.size())
      NotALayer("object " + std::to_string(number) + " is missing");
    size_t p = SkipSpace(it->second);
    // Steps over the object's number and generation. They are not compared; the keyword obj is
    // what proves the offset.
    p = SkipSpace(TokenEnd(p));
    p = SkipSpace(TokenEnd(p));
    if (FPdf.compare(p, 3, "obj") != 0)
      NotALayer("object " + std::to_string(number) + " is not where its table says");
    p = SkipSpace(p + 3);
    return std::string(FPdf.substr(p, ValueEnd(p) - p));
  }

  const std::string& Trailer() const { return FTrailer; }
  uint64_t StartXref() const { return FStartXref; }

 private:
  // Gives `at` itself when a delimiter stands there, an empty token that IsNumber turns down.
  size_t TokenEnd(size_t at) const {
    while (at < FPdf.size() && !IsDelimiter(FPdf[at])) ++at;
    return at;
  }
  bool IsNumber(size_t at, size_t end) const {
    if (at >= end) return false;
    for (size_t i = at; i < end; ++i)
      if (FPdf[i] < '0' || FPdf[i] > '9') return false;
    return true;
  }
  // Reads from `text` when it is given, else from the reader's own text. Blanks are not skipped,
  // so callers do that first; a position past the end, or a number too large for 64 bits, is
  // refused like a missing number.
  uint64_t NumberAt(size_t at, std::string_view text = {}) const {
    const std::string_view s = text.empty() ? FPdf : text;
    uint64_t v = 0;
    const auto r = std::from_chars(s.data() + std::min(at, s.size()), s.data() + s.size(), v);
    if (r.ec != std::errc()) NotALayer("a number was expected");
    return v;
  }

  std::string_view FPdf;
  // Object number to byte offset, for entries marked in use.
  std::map<int, uint64_t> FOffsets;
  std::string FTrailer;
  uint64_t FStartXref = 0;
};

struct TLayerPage {
  // The changed page is written under this same number, so the page tree's references lead to it
  // without the tree being touched.
  int number = 0;
  std::string dict;
};

// Goes depth first in the order of /Kids, so that the pages come out in reading order and match
// the caller's by index. The depth limit also ends a tree that contains itself.
void CollectPages(const TLayerReader& in, int number, std::vector<TLayerPage>& pages, int depth) {
  if (depth > 32) NotALayer("the page tree is too deep");
  const std::string node = in.Object(number);
  if (in.Value(node, "Type") == "/Pages") {
    for (const std::string& kid : in.Items(in.Value(node, "Kids")))
      CollectPages(in, TLayerReader::RefNumber(kid), pages, depth + 1);
  } else {
    pages.push_back({number, node});
  }
}

// The media box's four numbers.
std::vector<double> Box(const TLayerReader& in, const std::string& text) {
  std::vector<double> box;
  for (const std::string& item : in.Items(text)) box.push_back(std::strtod(item.c_str(), nullptr));
  if (box.size() != 4) NotALayer("a page has no media box");
  return box;
}

// --- Writing the update ----------------------------------------------------------------

// The georeference of a page of w x h points: its corners' latitudes and longitudes, and
// the coordinate system.
std::string Viewport(const WorldFile& world, int32_t width, int32_t height, double wPt,
                     double hPt) {
  // The world file places the centre of the top left pixel, so half a pixel is taken off to reach
  // the corner. With A = 2 and C = 101, west is 100, and 50 pixels put east at 200; with E = -2
  // and F = 499, north is 500 and, 50 rows down, south is 400.
  const double west = world.C - world.A / 2, north = world.F - world.E / 2;
  const double east = west + world.A * width, south = north + world.E * height;
  // Web Mercator undone on the sphere: x = pi times the radius gives 180 degrees, and the same y
  // gives about 85.0511.
  const auto lon = [](double x) { return x / kEarthRadius * 180 / kPi; };
  const auto lat = [](double y) { return std::atan(std::sinh(y / kEarthRadius)) * 180 / kPi; };
  // Corners in the order of the box's unit square: lower left, upper left, upper right,
  // lower right, each latitude first.
  const std::string sw = Num(lat(south), 10) + " " + Num(lon(west), 10);
  const std::string nw = Num(lat(north), 10) + " " + Num(lon(west), 10);
  const std::string ne = Num(lat(north), 10) + " " + Num(lon(east), 10);
  const std::string se = Num(lat(south), 10) + " " + Num(lon(east), 10);
  std::string wkt;
  for (const char* c = kWebMercatorWkt; *c; ++c) {
    // The WKT goes into a literal string, where its parentheses and backslashes need escaping.
    if (*c == '(' || *c == ')' || *c == '\\') wkt += '\\';
    wkt += *c;
  }
  // /GPTS and /LPTS pair up by position, so the corners must keep the order of the unit square's
  // points 0 0, 0 1, 1 1, 1 0. The box is in the page's own units, after any division for a large
  // page.
  return "[<< /Type /Viewport /Name (Map) /BBox [0 0 " + Num(wPt) + " " + Num(hPt) +
         "] /Measure << /Type /Measure /Subtype /GEO /Bounds [0 0 0 1 1 1 1 0] /GPTS [" + sw + " " +
         nw + " " + ne + " " + se +
         "] /LPTS [0 0 0 1 1 1 1 0] /GCS << /Type /PROJCS /EPSG 3857 /WKT (" + wkt +
         ") >> /PDU [/M /SQM /DEG] >> >>]";
}

}  // namespace

// 800 pixels at 96 dpi are 600 points. A density of zero or less counts as 96.
double PdfPoints(int32_t pixels, int32_t dpi) { return pixels * 72.0 / (dpi > 0 ? dpi : 96); }

void WritePdfImageData(const TPictureRows& picture, int jpegQuality, TStream& out) {
  // The choice made here must agree with the image's `jpeg` flag, from which WritePdfPages names
  // the filter.
  if (jpegQuality > 0) {
    WriteBitmapAsJpeg(picture, jpegQuality, out);
    return;
  }
  const int32_t width = picture.Width(), height = picture.Height();
  const size_t rowBytes = 3 * static_cast<size_t>(width);
  // The row above the first counts as zeros, as PNG has it, so the first row is stored as it is.
  // `line` has one byte more than a row, for the filter's number.
  std::vector<uint8_t> scratch(rowBytes), above(rowBytes, 0), line(rowBytes + 1);
  std::vector<uint8_t> buffer(1 << 18);
  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) throw Exception("zlib could not start");
  // Made once deflateInit has succeeded, so that zlib's memory is freed on the way out, also when
  // a write or a row raises.
  const std::unique_ptr<z_stream, int (*)(z_stream*)> ending(&z, deflateEnd);
  // A full buffer means that deflate may hold more output, so it is called again; room left over
  // means that it took the whole input or, with Z_FINISH, ended the stream. That last extra call
  // may find nothing to do and return Z_BUF_ERROR, which is harmless.
  const auto pump = [&](int flush) {
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      if (deflate(&z, flush) == Z_STREAM_ERROR) throw Exception("zlib failed");
      out.WriteBuffer(buffer.data(), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* bgr = picture.Row(y, scratch.data());
    // PNG's "up" filter: each byte less the one above it (which for maps is mostly the same).
    line[0] = 2;
    for (size_t x = 0; x < rowBytes; x += 3) {
      const uint8_t r = bgr[x + 2], g = bgr[x + 1], b = bgr[x];
      // Differences wrap modulo 256: 4 under 250 is stored as 10, and the reader's 250 + 10 wraps
      // back to 4. `above` is overwritten only after its old bytes are used.
      line[1 + x] = static_cast<uint8_t>(r - above[x]);
      line[2 + x] = static_cast<uint8_t>(g - above[x + 1]);
      line[3 + x] = static_cast<uint8_t>(b - above[x + 2]);
      above[x] = r;
      above[x + 1] = g;
      above[x + 2] = b;
    }
    z.next_in = line.data();
    z.avail_in = static_cast<uInt>(line.size());
    pump(Z_NO_FLUSH);
  }
  pump(Z_FINISH);
}

std::string PlainPdfLayer(const std::vector<TPdfPage>& pages) {
  // The comment of four bytes above 127 tells programs that move the file to treat it as binary.
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  const auto object = [&](const std::string& body) {
    // An object's number is its place in this list, so the order of the calls matters: the catalog
    // is 1, the page tree 2, and page i takes 3 + 2i with its contents at 4 + 2i. Two pages are
    // thus objects 3 and 5.
    offsets.push_back(pdf.size());
    pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  for (size_t i = 0; i < pages.size(); ++i) {
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " +
           Num(PdfPoints(pages[i].width, pages[i].dpi)) + " " +
           Num(PdfPoints(pages[i].height, pages[i].dpi)) + "] /Resources << >> /Contents " +
           std::to_string(4 + 2 * i) + " 0 R >>");
    object("<< /Length 0 >>\nstream\n\nendstream");
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t at : offsets) {
    char entry[32];
    // Each entry must be exactly 20 bytes, with the blank before the line break, because readers
    // find entries by multiplication.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

void WritePdfPages(std::string_view layer, const std::vector<TPdfPage>& pages,
                   const std::vector<TPdfImage>& images, const TPdfInfo& info, TStream& target) {
  if (images.size() != pages.size()) throw Exception("Each page of a PDF needs its map");
  // Read and checked whole before a byte is written.
  TLayerReader in(layer);
  in.ReadXref();
  const std::string& trailer = in.Trailer();
  const std::string root = in.Value(trailer, "Root");
  const std::string catalog = in.Object(TLayerReader::RefNumber(root));
  std::vector<TLayerPage> layerPages;
  CollectPages(in, TLayerReader::RefNumber(in.Value(catalog, "Pages")), layerPages, 0);
  if (layerPages.size() != pages.size())
    NotALayer(std::to_string(layerPages.size()) + " pages for " + std::to_string(pages.size()) +
              " maps");
  const std::string sizeText = in.Value(trailer, "Size");
  // /Size is one more than the highest object number, so it is the first free one. Each new object
  // takes the next, and what the counter ends at becomes the update's own /Size.
  int next = std::atoi(sizeText.c_str());
  if (next <= 0) NotALayer("no size in its trailer");

  struct TPageUpdate {
    std::string page, resources, contents;
    std::vector<double> box;
  };
  // Boxes, resources and contents are looked up ahead of the layer's copy, so that a refusal at
  // this stage leaves the target untouched.
  std::vector<TPageUpdate> updates;
  for (const TLayerPage& p : layerPages) {
    TPageUpdate u;
    u.page = p.dict;
    u.box = Box(in, in.Value(p.dict, "MediaBox"));
    std::string resources = in.Value(p.dict, "Resources");
    if (resources.empty()) resources = "<< >>";
    // A dictionary ends in >, so a final R marks a reference, which is followed here for its
    // entries to be read later.
    if (resources.back() == 'R') resources = in.Object(TLayerReader::RefNumber(resources));
    u.resources = resources;
    u.contents = in.Value(p.dict, "Contents");
    updates.push_back(std::move(u));
  }

  TCountingStream out(target);
  out.WriteBuffer(layer.data(), layer.size());
  if (layer.empty() || layer.back() != '\n') out.Write("\n");
  std::vector<std::pair<int, uint64_t>> written;
  const auto begin = [&](int number) {
    // The offset is noted before the object's first byte, where the cross-reference table has to
    // point.
    written.emplace_back(number, out.Count());
    out.Write(std::to_string(number) + " 0 obj\n");
  };
  const auto object = [&](int number, const std::string& body) {
    begin(number);
    out.Write(body + "\nendobj\n");
  };
  const auto stream = [&](int number, const std::string& body) {
    object(number,
           "<< /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream");
  };

  bool largePages = false;
  for (size_t i = 0; i < pages.size(); ++i) {
    const TPdfPage& page = pages[i];
    const TPdfImage& image = images[i];
    const TPageUpdate& u = updates[i];
    // Readers draw pages of at most 14400 units a side (200 inches): a larger page is told
    // in units of several points.
    const double unit = std::max(
        1.0, std::ceil(std::max(PdfPoints(page.width, page.dpi), PdfPoints(page.height, page.dpi)) /
                       kMaxPageUnits));
    largePages = largePages || unit > 1;
    // 40000 pixels at 96 dpi are 30000 points, or 2.08 times the limit: the unit becomes 3 and the
    // side 10000 units.
    const double w = PdfPoints(page.width, page.dpi) / unit;
    const double h = PdfPoints(page.height, page.dpi) / unit;
    // The map image, its stream's length told after it.
    const int imageNumber = next++, lengthNumber = next++;
    begin(imageNumber);
    const std::string width = std::to_string(image.width);
    // CheckPdf looks for "/Subtype /Image /Width " and "/Height " in the object's first 400 bytes,
    // so the wording and order here are tied to it.
    out.Write("<< /Type /XObject /Subtype /Image /Width " + width + " /Height " +
              std::to_string(image.height) + " /ColorSpace /DeviceRGB /BitsPerComponent 8" +
              (image.jpeg ? std::string(" /Filter /DCTDecode")
                          : " /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 3 "
                            "/BitsPerComponent 8 /Columns " +
                                width + " >>") +
              " /Length " + std::to_string(lengthNumber) + " 0 R >>\nstream\n");
    const uint64_t start = out.Count();
    image.write(out);
    const uint64_t length = out.Count() - start;
    out.Write("\nendstream\nendobj\n");
    object(lengthNumber, std::to_string(length));

    // The map first, then the layer's drawing moved so that its top left stays the page's.
    const int mapName = imageNumber;
    const int before = next++, after = next++;
    const double s = 1 / unit;
    // An image fills a unit square, which the first matrix stretches to the page. The second
    // scales the layer's drawing and aligns the tops: with a layer 450 points high and a page of
    // 449.25 at unit 1, it moves by -0.75. Its q stays open across the layer's own streams.
    stream(before, "q " + Num(w) + " 0 0 " + Num(h) + " 0 0 cm /OrvMap" + std::to_string(mapName) +
                       " Do Q\nq " + Num(s, 10) + " 0 0 " + Num(s, 10) + " " + Num(-s * u.box[0]) +
                       " " + Num(h - s * u.box[3]) + " cm");
    // Closes the q that the stream before the layer's contents left open.
    stream(after, "Q");
    std::string contents;
    for (const std::string& c : in.Items(u.contents)) contents += c + " ";

    // The resources with the map among their images.
    std::string xobjects =
        "/OrvMap" + std::to_string(mapName) + " " + std::to_string(imageNumber) + " 0 R";
    // Built anew for each page and written as a new object, so that resources shared between the
    // layer's pages are not changed for the others.
    std::string resources = "<<";
    bool hadImages = false;
    for (auto& [key, value] : in.Entries(u.resources)) {
      if (key == "XObject") {
        std::string dict = value;
        // The image dictionary may be a reference too; its entries are copied beside the map,
        // since the layer's drawing still calls them by name.
        if (dict.back() == 'R') dict = in.Object(TLayerReader::RefNumber(dict));
        for (auto& [name, ref] : in.Entries(dict)) xobjects += " /" + name + " " + ref;
        hadImages = true;
        resources += " /XObject << " + xobjects + " >>";
      } else {
        resources += " /" + key + " " + value;
      }
    }
    if (!hadImages) resources += " /XObject << " + xobjects + " >>";
    const int resourcesNumber = next++;
    object(resourcesNumber, resources + " >>");

    // The page: its exact size, its contents, its georeference; what else it had, kept.
    std::string dict = "<< /Type /Page /MediaBox [0 0 " + Num(w) + " " + Num(h) + "] /Contents [" +
                       std::to_string(before) + " 0 R " + contents + std::to_string(after) +
                       " 0 R] /Resources " + std::to_string(resourcesNumber) + " 0 R";
    // The keys left out are written anew above or below, or, like the crop box, would hold the
    // page to the layer's old size. /Parent is among those kept, which ties the page to its tree.
    for (auto& [key, value] : in.Entries(u.page))
      if (key != "Type" && key != "MediaBox" && key != "CropBox" && key != "Contents" &&
          key != "Resources" && key != "VP" && key != "UserUnit")
        dict += " /" + key + " " + value;
    if (unit > 1) dict += " /UserUnit " + Num(unit);
    if (page.world) dict += " /VP " + Viewport(*page.world, page.width, page.height, w, h);
    object(layerPages[i].number, dict + " >>");
  }

  // A unit of several points is PDF 1.6's.
  if (largePages) {
    // The layer's header is already copied with its older version, so the catalog, written again
    // under its own number, states the newer one.
    std::string dict = "<<";
    for (auto& [key, value] : in.Entries(catalog))
      if (key != "Version") dict += " /" + key + " " + value;
    object(TLayerReader::RefNumber(root), dict + " /Version /1.6 >>");
  }

  std::string infoDict = "<< /Creator (Orvanta) /Producer (Orvanta)";
  if (!info.title.empty()) infoDict += " /Title " + PdfText(info.title);
  if (!info.subject.empty()) infoDict += " /Subject " + PdfText(info.subject);
  if (info.created) infoDict += " /CreationDate " + PdfDate(info.created);
  for (const TMetadataField& f : info.fields)
    if (const std::string key = InfoKey(f.keyword); !key.empty())
      infoDict += " /" + key + " " + PdfText(f.text);
  const int infoNumber = next++;
  object(infoNumber, infoDict + " >>");

  const uint64_t xref = out.Count();
  out.Write("xref\n0 1\n0000000000 65535 f \n");
  // Each object gets a subsection of its own, so the numbers need not be consecutive or sorted:
  // rewritten pages stand between new objects.
  for (const auto& [number, at] : written) {
    char entry[48];
    std::snprintf(entry, sizeof entry, "%d 1\n%010llu 00000 n \n", number,
                  static_cast<unsigned long long>(at));
    out.Write(entry);
  }
  // /Prev leads to the layer's table, through which the objects not written again are still found.
  // CheckPdf expects the file to end in exactly "%%EOF" and a line break.
  out.Write("trailer\n<< /Size " + std::to_string(next) + " /Root " + root + " /Info " +
            std::to_string(infoNumber) + " 0 R /Prev " + std::to_string(in.StartXref()) +
            " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
}

}  // namespace orv
