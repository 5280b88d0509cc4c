/*
 * Turns GeoJSON into a flat list of styled features, either from text, from a file of limited size
 * or from one feature already parsed. Parsing descends from the root through features to
 * geometries and positions, carrying along the path of the member being read. A helper that meets
 * bad input throws EPlaceError with that path, and the public functions turn it into an EJobError
 * that names the source. One bad member thus refuses the whole overlay; nothing is drawn in part.
 */
#include "decor/overlay_reader.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "common/quoted_input.h"
#include "job/job_error.h"
#include "job/value_text.h"

namespace orv {

namespace {

// A refusal at `place` in the file, such as "features[2].geometry".
struct EPlaceError {
  std::string place;
  std::string why;
};

[[noreturn]] void Fail(const std::string& place, const std::string& why) {
  throw EPlaceError{place, why};
}

// An empty path stands for the root, so a name there gets no leading dot: "geometry", but
// "features[2].geometry" further down.
std::string Member(const std::string& path, const char* name) {
  return path.empty() ? std::string(name) : path + "." + name;
}
std::string Index(const std::string& path, qsizetype i) {
  return path + "[" + std::to_string(i) + "]";
}

// Takes longitude first, as GeoJSON does. Elements after the second, such as a height, are
// ignored, while a longitude beyond 180 or a latitude beyond 90 either way is refused.
TLonLat Position(const QJsonValue& value, const std::string& path) {
  const QJsonArray a = value.toArray();
  if (!value.isArray() || a.size() < 2 || !a.at(0).isDouble() || !a.at(1).isDouble())
    Fail(path, "a position is a list of two numbers [longitude, latitude]");
  const TLonLat p{a.at(0).toDouble(), a.at(1).toDouble()};
  if (!std::isfinite(p.lon) || !std::isfinite(p.lat) || std::fabs(p.lon) > 180 ||
      std::fabs(p.lat) > 90)
    Fail(path, "[" + NumberText(p.lon) + ", " + NumberText(p.lat) +
                   "] is not a longitude and a latitude");
  return p;
}

// `least` is the smallest count allowed: 2 for a line, 4 for a ring, and 0 for a multipoint, which
// may therefore be empty. `what` only words the messages.
std::vector<TLonLat> Positions(const QJsonValue& value, const std::string& path, qsizetype least,
                               const char* what) {
  if (!value.isArray()) Fail(path, std::string("the ") + what + " is not a list of positions");
  const QJsonArray a = value.toArray();
  if (a.size() < least)
    Fail(path, std::string("a ") + what + " has at least " + std::to_string(least) +
                   " positions, not " + std::to_string(a.size()));
  std::vector<TLonLat> out;
  out.reserve(static_cast<size_t>(a.size()));
  for (qsizetype i = 0; i < a.size(); ++i) out.push_back(Position(a.at(i), Index(path, i)));
  return out;
}

QJsonArray List(const QJsonValue& value, const std::string& path, const char* what) {
  if (!value.isArray()) Fail(path, std::string("the ") + what + " is not a list");
  return value.toArray();
}

// Appends each ring as a path of its own. A MultiPolygon calls this once per polygon on the same
// feature, so the rings of all its polygons end up side by side in one list.
void AddRings(TOverlayFeature& f, const QJsonValue& value, const std::string& path) {
  const QJsonArray rings = List(value, path, "polygon's rings");
  for (qsizetype i = 0; i < rings.size(); ++i)
    f.paths.push_back(Positions(rings.at(i), Index(path, i), 4, "polygon's ring"));
}

// Appends at most one feature for a plain geometry. A collection appends none itself but recurses
// into its members, giving each a copy of the same style, so one GeoJSON feature may become
// several here. Depth starts at 0 and 32 still passes, so 33 collections within one another are
// read and a 34th is refused.
void AddGeometry(const QJsonValue& value, const std::string& path, const TOverlayStyle& style,
                 std::vector<TOverlayFeature>& out, int depth = 0) {
  if (value.isNull()) return;  // a feature without a place draws nothing
  if (!value.isObject()) Fail(path, "the geometry is not an object");
  const QJsonObject g = value.toObject();
  const QString type = g.value("type").toString();
  const std::string at = Member(path, "coordinates");
  const QJsonValue c = g.value("coordinates");
  TOverlayFeature f;
  f.style = style;
  if (type == "Point") {
    f.kind = TOverlayFeature::Kind::Points;
    f.paths.push_back({Position(c, at)});
  } else if (type == "MultiPoint") {
    f.kind = TOverlayFeature::Kind::Points;
    // Each point becomes a path of a single position, the same form a Point gets, so both kinds
    // can be handled alike.
    for (const TLonLat& p : Positions(c, at, 0, "multipoint")) f.paths.push_back({p});
  } else if (type == "LineString") {
    f.kind = TOverlayFeature::Kind::Lines;
    f.paths.push_back(Positions(c, at, 2, "line"));
  } else if (type == "MultiLineString") {
    f.kind = TOverlayFeature::Kind::Lines;
    const QJsonArray lines = List(c, at, "lines");
    for (qsizetype i = 0; i < lines.size(); ++i)
      f.paths.push_back(Positions(lines.at(i), Index(at, i), 2, "line"));
  } else if (type == "Polygon") {
    f.kind = TOverlayFeature::Kind::Polygons;
    AddRings(f, c, at);
  } else if (type == "MultiPolygon") {
    f.kind = TOverlayFeature::Kind::Polygons;
    const QJsonArray polygons = List(c, at, "polygons");
    for (qsizetype i = 0; i < polygons.size(); ++i) AddRings(f, polygons.at(i), Index(at, i));
  } else if (type == "GeometryCollection") {
    // Nesting is bounded so that a crafted file cannot exhaust the stack.
    if (depth > 32) Fail(path, "geometry collections are nested too deeply");
    const std::string parts = Member(path, "geometries");
    const QJsonArray a = List(g.value("geometries"), parts, "geometries");
    for (qsizetype i = 0; i < a.size(); ++i)
      AddGeometry(a.at(i), Index(parts, i), style, out, depth + 1);
    // Return before the final push: the members have already added themselves, and `f` has neither
    // kind nor paths.
    return;
  } else {
    Fail(Member(path, "type"),
         "not a GeoJSON geometry type (Point, MultiPoint, LineString, MultiLineString, "
         "Polygon, MultiPolygon, GeometryCollection)");
  }
  // Empty coordinate lists, as in a MultiPoint of [], leave no paths, and such a geometry is
  // dropped without an error.
  if (!f.paths.empty()) out.push_back(std::move(f));
}

// A missing or null key gives nullopt, which keeps "not set" apart from a colour that was chosen;
// anything else must be a well-formed colour or the overlay is refused.
std::optional<TRgb> Colour(const QJsonObject& p, const char* key, const std::string& path) {
  const QJsonValue v = p.value(key);
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  const std::string text = v.toString().toStdString();
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // The length is tested before text[0] is read, and the digit loop stops at the first bad
  // character, so the conversions below only ever see valid hex digits.
  bool ok = v.isString() && (text.size() == 4 || text.size() == 7) && text[0] == '#';
  for (size_t i = 1; ok && i < text.size(); ++i) ok = hex(text[i]) >= 0;
  if (!ok)
    Fail(Member(path, key), "a colour is written #rrggbb or #rgb, not " +
                                (v.isString() ? QuotedInput(text) : std::string("a non-text")));
  // A short digit stands for itself doubled, and 17 is 0x11: "#f80" gives 15 * 17 = 255, 8 * 17 =
  // 136 and 0, the same as "#ff8800".
  if (text.size() == 4)
    return TRgb{static_cast<uint8_t>(hex(text[1]) * 17), static_cast<uint8_t>(hex(text[2]) * 17),
                static_cast<uint8_t>(hex(text[3]) * 17)};
  return TRgb{static_cast<uint8_t>(hex(text[1]) * 16 + hex(text[2])),
              static_cast<uint8_t>(hex(text[3]) * 16 + hex(text[4])),
              static_cast<uint8_t>(hex(text[5]) * 16 + hex(text[6]))};
}

std::optional<double> Number(const QJsonObject& p, const char* key, const std::string& path,
                             double high) {
  const QJsonValue v = p.value(key);
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  // simplestyle writers often give numbers as text ("0.5").
  const std::optional<double> n = v.isDouble()   ? std::optional<double>(v.toDouble())
                                  : v.isString() ? ParseNumber(v.toString().toStdString())
                                                 : std::nullopt;
  // Text that ParseNumber cannot read leaves n empty and is refused here along with values out of
  // range; it is not treated as a missing key.
  if (!n || !std::isfinite(*n) || *n < 0 || *n > high)
    Fail(Member(path, key), "give a number from 0 to " + NumberText(high));
  return n;
}

// Absent or null properties give a style with nothing set. Only the six keys below are looked at,
// so other properties pass without complaint.
TOverlayStyle Style(const QJsonValue& value, const std::string& path) {
  TOverlayStyle s;
  if (value.isNull() || value.isUndefined()) return s;
  if (!value.isObject()) Fail(path, "the properties are not an object");
  const QJsonObject p = value.toObject();
  s.stroke = Colour(p, "stroke", path);
  s.strokeWidth = Number(p, "stroke-width", path, 100);
  s.strokeOpacity = Number(p, "stroke-opacity", path, 1);
  s.fill = Colour(p, "fill", path);
  s.fillOpacity = Number(p, "fill-opacity", path, 1);
  s.markerColor = Colour(p, "marker-color", path);
  return s;
}

void AddFeature(const QJsonValue& value, const std::string& path,
                std::vector<TOverlayFeature>& out) {
  const QJsonObject f = value.toObject();
  if (!value.isObject() || f.value("type").toString() != "Feature")
    Fail(path, "not a GeoJSON Feature");
  // The style is read before the geometry, so a bad property is reported even for a feature whose
  // geometry is null.
  const TOverlayStyle style = Style(f.value("properties"), Member(path, "properties"));
  // GeoJSON requires the member itself: a missing geometry is an error, while an explicit null
  // goes on to AddGeometry and draws nothing.
  if (!f.contains("geometry")) Fail(path, "the feature has no geometry member");
  AddGeometry(f.value("geometry"), Member(path, "geometry"), style, out);
}

// The line and column (from 1) of byte `offset` of `text`, as editors count them.
std::string LineAndColumn(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      // UTF-8 continuation bytes (10xxxxxx) do not advance the column, so a two-byte letter counts
      // as one character.
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::vector<TOverlayFeature> FeaturesOf(std::string_view json) {
  QJsonParseError error{};
  // fromRawData wraps the caller's bytes without copying them, which matters for large files;
  // `json` must stay alive and unchanged during the parse.
  const QJsonDocument doc = QJsonDocument::fromJson(
      QByteArray::fromRawData(json.data(), static_cast<qsizetype>(json.size())), &error);
  if (error.error != QJsonParseError::NoError)
    Fail(LineAndColumn(json, static_cast<size_t>(std::max(0, error.offset))),
         "not valid JSON: " + error.errorString().toStdString());
  if (!doc.isObject())
    Fail("", "not a GeoJSON object (a FeatureCollection, a Feature or a geometry)");
  const QJsonObject root = doc.object();
  std::vector<TOverlayFeature> out;
  const QString type = root.value("type").toString();
  if (type == "FeatureCollection") {
    const QJsonArray features = List(root.value("features"), "features", "features");
    for (qsizetype i = 0; i < features.size(); ++i)
      AddFeature(features.at(i), Index("features", i), out);
  } else if (type == "Feature") {
    AddFeature(root, "", out);
  } else {
    // Any other type, or none, is tried as a bare geometry with no style set; if it is not one,
    // AddGeometry's refusal names "type" as the place.
    AddGeometry(root, "", TOverlayStyle{}, out);
  }
  return out;
}

}  // namespace

std::shared_ptr<const TOverlay> ParseOverlay(std::string_view json, const std::string& source) {
  auto overlay = std::make_shared<TOverlay>();
  overlay->source = source;
  try {
    // A failure throws before the overlay is returned, so callers never receive one with only some
    // of its features.
    overlay->features = FeaturesOf(json);
  } catch (const EPlaceError& e) {
    throw EJobError(source + (e.place.empty() ? "" : ", " + ShortInput(e.place)) + ": " + e.why);
  }
  return overlay;
}

std::shared_ptr<const TOverlay> ReadOverlayFile(const std::string& what, const std::string& file) {
  const std::string named = what + " " + QuotedInput(file);
  if (file.empty()) throw EJobError(what + ": give the GeoJSON file to draw");
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (!in) throw EJobError(named + " cannot be read: " + std::strerror(errno));
  std::string text;
  char block[1 << 16];
  size_t n = 0;
  while ((n = std::fread(block, 1, sizeof block, in)) > 0) {
    text.append(block, n);
    // Checked after each block, so an oversized file is given up at most one 64 KiB block past the
    // limit instead of being read to its end.
    if (text.size() > kMaxOverlayBytes) {
      std::fclose(in);
      throw EJobError(named + " is larger than " + std::to_string(kMaxOverlayBytes >> 20) +
                      " MiB, the most an overlay may be");
    }
  }
  // errno is saved before fclose, which may overwrite it.
  const int readError = std::ferror(in) ? errno : 0;
  std::fclose(in);
  if (readError) throw EJobError(named + " cannot be read: " + std::strerror(readError));
  return ParseOverlay(text, named);
}

// The cache sits behind a shared_ptr, so copies of the returned reader share it. Its key is the
// file name as spelled; `what` is not part of it, so a cached overlay keeps the source text of the
// first request.
OverlayReader ReadOverlayFiles() {
  struct Cache {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const TOverlay>> read;
  };
  auto cache = std::make_shared<Cache>();
  return [cache](const std::string& what, const std::string& file) {
    // Held during the read as well, so a second thread asking for the same file waits for the
    // first result instead of parsing it again.
    std::lock_guard lock(cache->mutex);
    auto& overlay = cache->read[file];
    // If reading throws, the entry stays null and the next request tries the file again; failures
    // are not cached.
    if (!overlay) overlay = ReadOverlayFile(what, file);
    return overlay;
  };
}

// Uses the same feature parser as files do, but starts at an empty path, so places in messages
// begin at "geometry" or "properties". The outline flag marks the overlay for the painter.
std::shared_ptr<const TOverlay> OutlineOverlay(const QJsonObject& feature,
                                               const std::string& where) {
  auto overlay = std::make_shared<TOverlay>();
  overlay->source = where;
  overlay->outline = true;
  try {
    AddFeature(feature, "", overlay->features);
  } catch (const EPlaceError& e) {
    throw EJobError(where + (e.place.empty() ? "" : ", " + ShortInput(e.place)) + ": " + e.why);
  }
  return overlay;
}

}  // namespace orv
