#include "cli/atlas_jobs.h"
#include "job/value_text.h"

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
#include <sstream>

namespace orv::cli {

namespace {

constexpr size_t kMaxNameBytes = 100;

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
    const bool refused = u < 32 || u == 127 || std::strchr("/\\:*?\"<>|", c) != nullptr;
    name += refused ? '_' : c;
  }
  // No hidden files, and no names that end in a blank or a dot (refused elsewhere).
  const size_t first = name.find_first_not_of(". ");
  name = first == std::string::npos ? std::string() : name.substr(first);
  if (name.size() > kMaxNameBytes) {
    size_t cut = kMaxNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  return name;
}

GeoBox PositionsBox(const std::vector<std::pair<double, double>>& positions) {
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
  const std::string file = "The GeoJSON file \"" + fileName + "\"";
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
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

  const std::string extension = FormatExtension(cl.formatGiven.value_or(OutputFormat::Png));
  JobRules rules;
  rules.sizeList = cl.sizeList;
  rules.services = cl.services;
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
  std::ostringstream text;
  if (fileName == "-") {
    text << std::cin.rdbuf();
  } else {
    std::ifstream in = OpenJobFile("GeoJSON file", fileName);
    text << in.rdbuf();
    if (in.bad())
      throw EJobError("The GeoJSON file \"" + fileName + "\" could not be read to its end");
  }
  return ReadAtlasJobs(text.str(), fileName, cl);
}

}  // namespace orv::cli
