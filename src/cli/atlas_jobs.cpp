#include "cli/atlas_jobs.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>

#include "common/allocation_room.h"
#include "common/quoted_input.h"
#include "decor/overlay_reader.h"
#include "job/value_text.h"

namespace orv::cli {

namespace {

constexpr size_t kMaxNameBytes = 100;
// The most of a GeoJSON file that is read: parsed, a file takes several times its size in
// memory. A larger file is refused before it is read, standard input once it has passed it.
constexpr size_t kMaxGeoJsonBytes = size_t{256} << 20;

std::string FileNamed(const std::string& fileName) {
  return "The GeoJSON file " + QuotedInput(fileName);
}

// What QJsonDocument takes to hold `json`, from above: each value about 16 bytes and each
// container about 200 (measured with Qt 6.4: 100 MB of [[0],[0],...] took 4.4 GB, 100 MB of
// [0,0,...] 0.8 GB, a 200 MB layer of points 2.3 GB), besides the text.
uint64_t ParsedBytes(std::string_view json) {
  uint64_t containers = 0, values = 0;
  bool inString = false, escaped = false;
  for (const char c : json) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') inString = true;
    if (c == '[' || c == '{') ++containers;
    if (c == '[' || c == '{' || c == ',' || c == ':') ++values;
  }
  return 2 * uint64_t{json.size()} + 256 * containers + 24 * values;
}
// A job of a feature with its plan and entry, from above.
constexpr uint64_t kJobBytes = 4096;

// Qt's parser ends the program when an allocation fails in it: work that the memory this
// process may still take cannot hold is refused before it starts.
void RequireRoom(uint64_t bytes, const std::string& file, const char* forWhat) {
  const std::optional<uint64_t> room = AllocatableBytes();
  if (!room || bytes <= *room) return;
  throw EOutOfMemory(
      file + " needs about " + std::to_string((bytes >> 20) + 1) + " MiB " + forWhat +
      ", more than the " + std::to_string(*room >> 20) +
      " MiB this process may still take (under its memory limits, such as ulimit -v)");
}

using Positions = std::vector<std::pair<double, double>>;

// The positions of a coordinates member at any depth (Point, LineString, Polygon, Multi...).
void CollectCoordinates(const QJsonValue& value, Positions& out) {
  if (!value.isArray()) throw EJobError("its coordinates are not a list");
  const QJsonArray a = value.toArray();
  if (!a.isEmpty() && a.first().isDouble()) {
    if (a.size() < 2 || !a.at(0).isDouble() || !a.at(1).isDouble())
      throw EJobError("a position is not a pair of numbers [longitude, latitude]");
    out.emplace_back(a.at(0).toDouble(), a.at(1).toDouble());
    return;
  }
  for (const QJsonValue& item : a) CollectCoordinates(item, out);
}

void CollectGeometry(const QJsonValue& value, Positions& out) {
  if (!value.isObject()) throw EJobError("its geometry is not an object");
  const QJsonObject g = value.toObject();
  if (g.value("type").toString() == "GeometryCollection") {
    for (const QJsonValue& part : g.value("geometries").toArray()) CollectGeometry(part, out);
    return;
  }
  CollectCoordinates(g.value("coordinates"), out);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder.empty() ? "./" + name : folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

bool IsAtlasFile(std::string_view fileName) {
  const std::string name = Lower(fileName);
  return name.ends_with(".geojson") || name.ends_with(".json");
}

std::string SafeFileName(std::string_view text) {
  std::string name;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Testing the unsigned value keeps UTF-8 bytes from 0x80 up from counting as control
    // characters where char is signed. It also catches a zero byte before strchr, which would
    // match it with its terminator.
    const bool refused = u < 32 || u == 127 || std::strchr("/\\:*?\"<>|", c) != nullptr;
    name += refused ? '_' : c;
  }
  // No hidden files, and no names that end in a blank or a dot (refused elsewhere).
  const size_t first = name.find_first_not_of(". ");
  name = first == std::string::npos ? std::string() : name.substr(first);
  if (name.size() > kMaxNameBytes) {
    // name[cut] is the first byte to be dropped. If it continues a UTF-8 character, the cut moves
    // back to that character's first byte: a two-byte character at offsets 99 and 100 goes whole,
    // leaving 99 bytes.
    size_t cut = kMaxNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  return name;
}

GeoBox PositionsBox(const std::vector<std::pair<double, double>>& positions) {
  // South and north start at the opposite extremes so that the first position replaces both. This
  // relies on latitudes within 90 degrees, which ReadAtlasJobs checks beforehand.
  GeoBox box{0, 90, 0, -90};
  std::vector<double> lons;
  for (const auto& [lon, lat] : positions) {
    lons.push_back(lon);
    box.south = std::min(box.south, lat);
    box.north = std::max(box.north, lat);
  }
  if (lons.empty()) return GeoBox{};
  std::sort(lons.begin(), lons.end());
  // The widest gap between longitudes is what the box leaves out.
  box.west = lons.front();
  box.east = lons.back();
  // This is the gap across the antimeridian. For -170 and 175 it is 15 degrees, while the gap
  // between them is 345, so the box becomes west 175, east -170. On a tie the box that does not
  // cross is kept.
  double widest = lons.front() + 360 - lons.back();
  for (size_t i = 0; i + 1 < lons.size(); ++i)
    if (lons[i + 1] - lons[i] > widest) {
      widest = lons[i + 1] - lons[i];
      box.west = lons[i + 1];
      box.east = lons[i];
    }
  return box;
}

std::vector<BatchJob> ReadAtlasJobs(const std::string& json, const std::string& fileName,
                                    const CommandLine& cl) {
  const std::string file = FileNamed(fileName);
  RequireRoom(ParsedBytes(json), file, "of memory to be read");
  QJsonParseError error{};
  // Parsed where it lies: the text is the largest thing held, and a copy would double it.
  const QJsonDocument doc = QJsonDocument::fromJson(
      QByteArray::fromRawData(json.data(), static_cast<qsizetype>(json.size())), &error);
  if (error.error != QJsonParseError::NoError)
    throw EJobError(file + " is not valid JSON: " + error.errorString().toStdString() +
                    " at byte " + std::to_string(error.offset));
  const QJsonObject root = doc.object();
  if (!doc.isObject() || root.value("type").toString() != "FeatureCollection" ||
      !root.value("features").isArray())
    throw EJobError(file +
                    " is not a GeoJSON FeatureCollection (an object with \"type\": "
                    "\"FeatureCollection\" and a \"features\" list)");
  const QJsonArray features = root.value("features").toArray();
  if (features.isEmpty()) throw EJobError(file + " has no features");
  RequireRoom(kJobBytes * static_cast<uint64_t>(features.size()), file, "for its jobs");

  const std::string extension = FormatExtension(cl.formatGiven.value_or(OutputFormat::Png));
  JobRules rules;
  rules.sizeList = cl.sizeList;
  rules.services = cl.services;
  rules.readOverlay = cl.readOverlay;
  rules.batch = true;
  std::set<std::string> used;
  std::vector<BatchJob> jobs;
  for (qsizetype i = 0; i < features.size(); ++i) {
    BatchJob entry;
    entry.line = static_cast<int32_t>(i + 1);
    entry.where = "feature " + std::to_string(entry.line);
    const std::string& where = entry.where;
    try {
      const QJsonObject feature = features.at(i).toObject();
      if (!features.at(i).isObject() || feature.value("type").toString() != "Feature")
        throw EJobError(where + ": not a GeoJSON Feature");
      const QJsonValue geometry = feature.value("geometry");
      if (geometry.isNull() || geometry.isUndefined())
        throw EJobError(where + ": the feature has no geometry, so no area to show");
      Positions positions;
      try {
        CollectGeometry(geometry, positions);
      } catch (const EJobError& e) {
        throw EJobError(where + ": " + e.Message());
      }
      if (positions.empty()) throw EJobError(where + ": the geometry has no positions");
      for (const auto& [lon, lat] : positions)
        if (!std::isfinite(lon) || !std::isfinite(lat) || std::fabs(lon) > 180 ||
            std::fabs(lat) > 90)
          throw EJobError(where + ": the position [" + NumberText(lon) + ", " + NumberText(lat) +
                          "] is not a longitude and a latitude");
      // The feature's area is a bbox value of its own, checked as --bbox and a bbox cell are.
      const GeoBox box = PositionsBox(positions);
      JobValues own;
      own.Set("bbox",
              NumberText(box.west) + "," + NumberText(box.south) + "," + NumberText(box.east) +
                  "," + NumberText(box.north),
              where);
      std::string stem;
      if (!cl.nameField.empty()) {
        const QJsonValue v =
            feature.value("properties").toObject().value(QString::fromStdString(cl.nameField));
        const std::string title = v.isString()   ? v.toString().toStdString()
                                  : v.isDouble() ? NumberText(v.toDouble())
                                                 : std::string();
        if (!title.empty()) own.Set("name", title, where + ", " + cl.nameField);
        stem = SafeFileName(title);
      }
      if (stem.empty()) stem = "feature" + std::to_string(entry.line);
      std::string name = stem + extension;
      for (int k = 2; used.count(Lower(name)); ++k)
        name = stem + "-" + std::to_string(k) + extension;
      used.insert(Lower(name));
      own.Set("output", name, where);
      JobValues values = cl.jobValues.Under(own);
      values.Erase("place");
      rules.where = where;
      Job job = BuildJob(values, rules);
      if (cl.outlineFeature) job.decorations.overlays.push_back(OutlineOverlay(feature, where));
      entry.plan = job.planText;
      job.output = JoinPath(cl.outputDir, job.output);
      entry.job = std::move(job);
    } catch (const EJobError& e) {
      entry.error = e.Message();
    }
    jobs.push_back(std::move(entry));
  }
  return jobs;
}

std::vector<BatchJob> ReadAtlasJobsFile(const std::string& fileName, const CommandLine& cl) {
  const std::string tooLarge = FileNamed(fileName) + " is larger than " +
                               std::to_string(kMaxGeoJsonBytes >> 20) +
                               " MiB, the most that is read; split its features over several files";
  std::string text;
  // Read in blocks into the text itself, up to one byte past the limit, so that standard
  // input or a file that grows meanwhile is refused without being held whole.
  const auto readAll = [&](std::istream& in) {
    constexpr size_t kBlock = size_t{1} << 20;
    while (in) {
      const size_t had = text.size();
      const size_t block = std::min(kBlock, kMaxGeoJsonBytes + 1 - had);
      text.resize(had + block);
      in.read(text.data() + had, static_cast<std::streamsize>(block));
      text.resize(had + static_cast<size_t>(in.gcount()));
      if (text.size() > kMaxGeoJsonBytes) throw EJobError(tooLarge);
    }
    if (in.bad()) throw EJobError(FileNamed(fileName) + " could not be read to its end");
  };
  if (fileName == "-") {
    readAll(std::cin);
  } else {
    std::ifstream in = OpenJobFile("GeoJSON file", fileName);
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(fileName, ec);
    if (!ec && size > kMaxGeoJsonBytes) throw EJobError(tooLarge);
    if (!ec) text.reserve(static_cast<size_t>(size));
    readAll(in);
  }
  return ReadAtlasJobs(text, fileName, cl);
}

}  // namespace orv::cli
