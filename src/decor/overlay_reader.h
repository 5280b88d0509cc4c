// Reads the user's GeoJSON overlays (--overlay FILE) and an atlas feature's own geometry
// into the features the decoration painter draws. Qt Core's JSON only, no display.
#pragma once

#include <QJsonObject>
#include <memory>
#include <string>
#include <string_view>

#include "job/decorations.h"
#include "job/rule_book.h"

namespace orv {

// The most of an overlay file that is read: Qt's parser takes several times a file's size.
inline constexpr size_t kMaxOverlayBytes = size_t{64} << 20;

// The features of GeoJSON text: a FeatureCollection, a Feature or a bare geometry. A
// feature with a null geometry draws nothing. Raises EJobError starting with `source` and
// naming the place at fault: the line and column of a JSON error, or the member
// ("features[3].geometry.coordinates[1]", "features[0].properties.stroke").
std::shared_ptr<const TOverlay> ParseOverlay(std::string_view json, const std::string& source);

// The same for a file; `what` names the option ("--overlay"), and the messages start with it
// and the file's name.
std::shared_ptr<const TOverlay> ReadOverlayFile(const std::string& what, const std::string& file);

// The rule book's reader of overlay files: each file read once, however many jobs draw it.
OverlayReader ReadOverlayFiles();

// An atlas feature drawn over its own picture: its geometry and simplestyle properties, as an
// outline. Raises EJobError starting with `where` ("feature 3").
std::shared_ptr<const TOverlay> OutlineOverlay(const QJsonObject& feature,
                                               const std::string& where);

}  // namespace orv
