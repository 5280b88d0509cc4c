// The values a source gives for one job, by field, each with how that source names it in
// messages: "--zoom" on the command line, "line 3, zoom" in a job file, "feature 2" for a
// GeoJSON feature, a field's label in the window, a parameter's name in a request. The
// rule book reads them all alike. No Qt.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace orv {

struct JobValue {
  std::string text;
  std::string what;  // how the source names it, to start a message with
  // Taken from the defaults under a job's own values (a batch's command line under its
  // job file's cells).
  bool inherited = false;
};

class JobValues {
 public:
  // The field names are the command line's long option names: place, zoom, service, size,
  // width, height, bbox, paper, dpi, landscape, scale, map-scale, margin, format, output,
  // url-template, wait-until, wait-for, timeout, allow-partial, world-file, metadata,
  // retries, name. A flag's text is "1".
  void Set(const std::string& field, std::string text, std::string what) {
    FValues[field] = JobValue{std::move(text), std::move(what), false};
  }
  void Erase(std::string_view field) {
    if (const auto it = FValues.find(field); it != FValues.end()) FValues.erase(it);
  }
  const JobValue* Find(std::string_view field) const {
    const auto it = FValues.find(field);
    return it == FValues.end() ? nullptr : &it->second;
  }
  bool Has(std::string_view field) const { return Find(field) != nullptr; }
  // A value given by the job itself, not inherited from the defaults.
  const JobValue* Own(std::string_view field) const {
    const JobValue* v = Find(field);
    return v && !v->inherited ? v : nullptr;
  }
  // These values as defaults, with `own` on top.
  JobValues Under(const JobValues& own) const {
    JobValues merged;
    for (const auto& [field, value] : FValues) {
      merged.FValues[field] = value;
      merged.FValues[field].inherited = true;
    }
    for (const auto& [field, value] : own.FValues) merged.FValues[field] = value;
    return merged;
  }
  const std::map<std::string, JobValue, std::less<>>& All() const { return FValues; }

 private:
  std::map<std::string, JobValue, std::less<>> FValues;
};

}  // namespace orv
