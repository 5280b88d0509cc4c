// What an outside reader (gdalinfo, pdfinfo, ...) says about our files, and the parts of its
// report the tests compare.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace orv::test {

// Everything a shell command prints, standard output and errors together.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// A corner of gdalinfo's "Corner Coordinates", such as "Upper Left"; NaN where it is missing.
inline std::pair<double, double> Corner(const std::string& info, const std::string& name) {
  const size_t at = info.find("\n" + name + " ");
  const size_t open = at == std::string::npos ? at : info.find('(', at);
  if (open == std::string::npos) return {NAN, NAN};
  double x = NAN, y = NAN;
  std::sscanf(info.c_str() + open + 1, "%lf , %lf", &x, &y);
  return {x, y};
}

}  // namespace orv::test
