/*
 * Works out where a map picture lies on the earth and writes that beside it as small text files. A
 * place text is parsed into degrees, the degrees are projected to Web Mercator metres, and
 * ComputeWorldFile combines them with zoom and size into six parameters. WorldSideFiles pairs the
 * texts with names derived from the picture's, and SaveWorldFiles writes them. ComputeWorldFile
 * does not check its latitude, so the place should have come through PlaceForWorldFile first.
 */
#include "capture/world_file.h"

#include <charconv>
#include <cmath>
#include <numbers>

#include "common/errors.h"
#include "common/filestream.h"
#include "common/quoted_input.h"

namespace orv {

namespace {
// The sphere of Web Mercator: the WGS 84 semi-major axis.
constexpr double kEarthRadius = 6378137.0;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A plain decimal number ("12", "-33.87", "+0.5"), nothing else, whatever the locale.
std::optional<double> Decimal(std::string_view s) {
  s = Trim(s);
  // std::from_chars does not accept a leading '+', so it is taken off here. The second sign test
  // is needed because "+-5" would otherwise be read as -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double v = 0;
  const auto [end, ec] =
      std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  // The end test refuses leftovers such as "12abc", and "1e5" too, because fixed format stops
  // before the exponent. std::from_chars accepts "inf" and "nan", which is why the value must also
  // be finite.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Ten fixed decimals keep fine pixel sizes exact enough: about 0.597 m at zoom 18 is written as
// 0.5971642835. std::to_chars writes a point whatever the locale.
std::string Number(double v) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 10);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

// The shortest text that reads back as `v` ("91", "-200.5").
std::string ShortNumber(double v) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

// Commit comes last because it is what puts the finished text in place of an existing file.
void SaveText(const std::string& fileName, const std::string& text) {
  TSafeFileStream stream(fileName);
  stream.WriteBuffer(text.data(), text.size());
  stream.Commit();
}
}  // namespace

std::optional<LatLon> ParseLatLon(std::string_view place) {
  // The split is at the first comma, so in "1,2,3" the longitude text is "2,3", which Decimal
  // refuses.
  const size_t comma = place.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::optional<double> lat = Decimal(place.substr(0, comma));
  const std::optional<double> lon = Decimal(place.substr(comma + 1));
  if (!lat || !lon || std::fabs(*lat) > 90 || std::fabs(*lon) > 180) return std::nullopt;
  return LatLon{*lat, *lon};
}

// Parses the pair itself instead of calling ParseLatLon, whose nullopt would not tell a text that
// is no pair from numbers out of range.
LatLon PlaceForWorldFile(std::string_view place, std::string_view madeFor) {
  const std::string thePlace = "The place " + QuotedInput(place);
  const std::string noFile = ", so no " + std::string(madeFor) + " can be made for it";
  const size_t comma = place.find(',');
  const std::optional<double> lat =
      comma == std::string_view::npos ? std::nullopt : Decimal(place.substr(0, comma));
  const std::optional<double> lon =
      comma == std::string_view::npos ? std::nullopt : Decimal(place.substr(comma + 1));
  if (!lat || !lon)
    throw Exception(thePlace + " is not a \"lat,lon\" pair in decimal degrees" + noFile);
  // A pair of numbers, one of them off the globe: say which.
  std::string outside;
  // Both numbers are checked before raising, so "91,-200.5" is told as "its latitude 91 out of
  // range (-90 to 90) and its longitude -200.5 out of range (-180 to 180)".
  if (std::fabs(*lat) > 90)
    outside = "its latitude " + ShortNumber(*lat) + " out of range (-90 to 90)";
  if (std::fabs(*lon) > 180)
    outside += (outside.empty() ? "its longitude " : " and its longitude ") + ShortNumber(*lon) +
               " out of range (-180 to 180)";
  if (!outside.empty()) throw Exception(thePlace + " has " + outside + noFile);
  // A latitude such as 86 is on the globe but off the map, so it gets a message of its own.
  if (std::fabs(*lat) > kWebMercatorMaxLat)
    throw Exception(thePlace +
                    " lies beyond 85.0511 degrees of latitude, where Web Mercator maps end" +
                    noFile);
  return LatLon{*lat, *lon};
}

// Linear in the longitude: 180 degrees gives pi times the radius, about 20037508.34 m.
double MercatorX(double lonDegrees) { return kEarthRadius * lonDegrees * std::numbers::pi / 180; }

double MercatorY(double latDegrees) {
  const double phi = latDegrees * std::numbers::pi / 180;
  // The equator gives log(tan(pi/4)) = 0. Towards the poles the value grows without bound; at
  // kWebMercatorMaxLat it equals MercatorX(180), which makes the world square.
  return kEarthRadius * std::log(std::tan(std::numbers::pi / 4 + phi / 2));
}

WorldFile ComputeWorldFile(LatLon centre, int32_t zoom, int32_t pictureWidth, int32_t pictureHeight,
                           double scale) {
  // The world is 256 * 2^zoom map pixels around, each drawn as `scale` picture pixels.
  const double worldPixels = 256.0 * std::ldexp(1.0, zoom) * scale;
  // At zoom 0 and scale 1 this is 40075016.69 / 256, about 156543.03 m, and it halves with each
  // zoom level.
  const double metresPerPixel = 2 * std::numbers::pi * kEarthRadius / worldPixels;
  // The place lies at the centre of the picture, half the width and height from its
  // top-left corner; the world file names the centre of the top-left pixel.
  const double x0 = MercatorX(centre.lon), y0 = MercatorY(centre.lat);
  // The 0.5 moves from the corner to the pixel's centre. A picture 256 pixels wide at zoom 0,
  // centred on longitude 0, has C = -(128 - 0.5) * 156543.03, about -19959236.83. F adds its
  // offset instead, because y grows northwards while rows run south.
  return WorldFile{metresPerPixel,
                   0.0,
                   0.0,
                   -metresPerPixel,
                   x0 - (pictureWidth / 2.0 - 0.5) * metresPerPixel,
                   y0 + (pictureHeight / 2.0 - 0.5) * metresPerPixel};
}

std::string WorldFileText(const WorldFile& w) {
  std::string text;
  // The order of the lines is the format: readers tell the six numbers apart by position alone.
  for (double v : {w.A, w.D, w.B, w.E, w.C, w.F}) text += Number(v) + "\n";
  return text;
}

std::string WorldFileName(const std::string& pictureName) {
  const size_t slash = pictureName.find_last_of('/');
  const size_t dot = pictureName.find_last_of('.');
  // A dot before the last slash belongs to a directory: "v1.2/map" gives "v1.2/map.wld". A name
  // ending in a dot must be caught here as well, since front and back below need a non-empty
  // extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot + 1 == pictureName.size())
    return pictureName + ".wld";
  const std::string ext = pictureName.substr(dot + 1);
  // An upper-case extension gets an upper-case W (MAP.PNG: MAP.PGW).
  const bool upper = ext.back() >= 'A' && ext.back() <= 'Z';
  return pictureName.substr(0, dot + 1) + ext.front() + ext.back() + (upper ? "W" : "w");
}

std::string PrjFileName(const std::string& pictureName) {
  const size_t slash = pictureName.find_last_of('/');
  const size_t dot = pictureName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return pictureName + ".prj";
  // Pictures that differ just in extension share this name, which does no harm as the .prj text is
  // the same for both.
  return pictureName.substr(0, dot) + ".prj";
}

std::string AuxXmlFileName(const std::string& pictureName) { return pictureName + ".aux.xml"; }

// The literals are joined into one line, so a break may fall inside a word; a space added at a
// break would end up in the definition.
const char* const kWebMercatorWkt =
    "PROJCS[\"WGS 84 / Pseudo-Mercator\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS "
    "84\",6378137,298.257223563,AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\",\"6326\"]],"
    "PRIMEM[\"Greenwich\",0,AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\",0.0174532925199433,"
    "AUTHORITY[\"EPSG\",\"9122\"]],AUTHORITY[\"EPSG\",\"4326\"]],PROJECTION[\"Mercator_1SP\"],"
    "PARAMETER[\"central_meridian\",0],PARAMETER[\"scale_factor\",1],PARAMETER[\"false_"
    "easting\",0],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]"
    "],AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH],EXTENSION[\"PROJ4\",\"+proj=merc "
    "+a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +k=1 +units=m +nadgrids=@null "
    "+wktext +no_defs\"],AUTHORITY[\"EPSG\",\"3857\"]]";

std::string AuxXmlText() {
  std::string wkt;
  for (const char* c = kWebMercatorWkt; *c; ++c) {
    // '&', '<' and '>' would break the XML as element text, while the definition's many double
    // quotes may stand as they are.
    if (*c == '&')
      wkt += "&amp;";
    else if (*c == '<')
      wkt += "&lt;";
    else if (*c == '>')
      wkt += "&gt;";
    else
      wkt += *c;
  }
  // The axis mapping says that the picture's x is easting and y northing, as GDAL writes it.
  return "<PAMDataset>\n  <SRS dataAxisToSRSAxisMapping=\"1,2\">" + wkt + "</SRS>\n</PAMDataset>\n";
}

std::vector<TSideFile> WorldSideFiles(const std::string& pictureName, const WorldFile& world) {
  return {{WorldFileName(pictureName), WorldFileText(world)},
          {PrjFileName(pictureName), std::string(kWebMercatorWkt) + "\n"},
          {AuxXmlFileName(pictureName), AuxXmlText()}};
}

void SaveWorldFiles(const std::string& pictureName, const WorldFile& world) {
  // Names and texts are all built before the first file is written; then each file is committed
  // before the next one is begun.
  for (const TSideFile& file : WorldSideFiles(pictureName, world)) SaveText(file.Name, file.Text);
}

}  // namespace orv
