// An atlas: `orvanta batch layer.geojson -o DIR` makes one picture per feature of a GeoJSON
// FeatureCollection, showing the feature's bounding box (with --margin around it). Read
// with QJsonDocument (Qt Core only, no display).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/batch_jobs.h"

namespace orv::cli {

// Whether a batch's job file is a GeoJSON file (.geojson or .json, case ignored).
bool IsAtlasFile(std::string_view fileName);

// A property's value made a safe file name: no folder separators, control characters or
// characters that other systems refuse, no leading dot, at most 100 bytes (whole UTF-8
// characters); empty when nothing usable is left.
std::string SafeFileName(std::string_view text);

// One job per feature, in file order, numbered from 1 ("feature 1"; --shard uses the
// number). A feature without a geometry, with coordinates that are not positions or
// beyond Web Mercator's latitudes is a broken job naming its number. Pictures are named by
// the --name-field property (made safe, made unique with "-2", "-3"...), else
// "feature<number>". A file that is not a GeoJSON FeatureCollection raises
// EJobError naming the file.
std::vector<BatchJob> ReadAtlasJobs(const std::string& json, const std::string& fileName,
                                    const CommandLine& commandLine);
// The same for a file ("-": standard input).
std::vector<BatchJob> ReadAtlasJobsFile(const std::string& fileName,
                                        const CommandLine& commandLine);

// The smallest box around the positions' longitudes and latitudes; across the antimeridian
// (west > east) when that is narrower. Positions are {lon, lat}.
GeoBox PositionsBox(const std::vector<std::pair<double, double>>& positions);

}  // namespace orv::cli
