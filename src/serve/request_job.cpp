/*
 * Turns the name and text pairs of a request into a Job, or into a Refusal that carries an HTTP
 * status. ParamsFromJson flattens a JSON body into such pairs. BuildRequestJob then settles which
 * names a client may use before it fills the JobValues, and leaves judging the values themselves
 * to BuildJob. An address of the client's own is checked after that, because only the built job
 * holds the final one. ParseAllowedUrls works on the operator's option text and yields the
 * prefixes this last check compares with.
 */
#include "serve/request_job.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <algorithm>
#include <set>

#include "cli/command_line.h"
#include "cli/option_parser.h"
#include "common/errors.h"
#include "common/quoted_input.h"
#include "job/job_error.h"

namespace orv::serve {

namespace {

// Fields of the command line that a request may not set: the answer is the picture itself,
// so there is no file name and no side files to ask for.
bool IsServiceOwned(std::string_view name) { return name == "output" || name == "world-file"; }

// Left at its defaults it stands for a name that is no parameter, which is what FieldOf returns
// when nothing matches.
struct Field {
  bool known = false;
  bool flag = false;
  bool file = false;  // its value names a file of the machine
};

// The option list is built on the first call and kept for later ones. A name counts only if it is
// both an option of the capture command and a job field, so other command line options stay
// unknown here.
Field FieldOf(const std::string& name) {
  static const std::vector<cli::OptionSpec> specs = cli::CommandOptions(cli::Command::Capture);
  for (const cli::OptionSpec& s : specs)
    if (s.longName == name && cli::IsJobField(name))
      return {true, s.flag, s.valueName == "FILE" || s.valueName == "DIR"};
  return {};
}

std::string Lower(std::string s) {
  // The character goes through unsigned char because std::tolower is undefined for the negative
  // values a plain char may hold.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A flag's text as a parameter: given as itself, or as a truth value.
std::optional<bool> FlagValue(const std::string& text) {
  // Empty text means true, so a flag named without a value is on. Text that is neither a yes nor a
  // no gives nullopt, which BuildRequestJob answers with 400.
  const std::string t = Lower(text);
  if (t.empty() || t == "1" || t == "true" || t == "yes" || t == "on") return true;
  if (t == "0" || t == "false" || t == "no" || t == "off") return false;
  return std::nullopt;
}

// Whether `url` lies under `prefix` as a path does: ".../maps" takes ".../maps?q=" and
// ".../maps/x", not ".../mapsevil".
bool UnderPrefix(const std::string& url, const std::string& prefix) {
  // The comparison is byte for byte, case included. `prefix` must not be empty, since back() is
  // called on it below; ParseAllowedUrls never stores an empty one.
  if (!url.starts_with(prefix)) return false;
  if (url.size() == prefix.size()) return true;
  // A prefix that ends in a separator has closed its last part, so anything may follow. Otherwise
  // the next character of the address must open a new part: after ".../maps" a "/" passes and an
  // "e" does not.
  const char last = prefix.back();
  if (last == '/' || last == '?' || last == '&' || last == '=') return true;
  const char next = url[prefix.size()];
  return next == '/' || next == '?' || next == '#';
}

// Seventeen significant digits are enough to get the same double back when the text is parsed
// again; format 'g' drops trailing zeros, so 14.0 becomes "14".
std::string NumberText(double v) { return QString::number(v, 'g', 17).toStdString(); }

}  // namespace

// Appends to `params` as it goes, so after a refusal the members read before the bad one are still
// in there.
std::optional<Refusal> ParamsFromJson(std::string_view body, Params& params) {
  QJsonParseError error{};
  const QJsonDocument doc =
      QJsonDocument::fromJson(QByteArray(body.data(), static_cast<qsizetype>(body.size())), &error);
  if (error.error != QJsonParseError::NoError)
    return Refusal{400, "the body is not JSON: " + error.errorString().toStdString() + " at byte " +
                            std::to_string(error.offset)};
  if (!doc.isObject()) return Refusal{400, "the body is not a JSON object"};
  const QJsonObject object = doc.object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string name = it.key().toStdString();
    const QJsonValue v = it.value();
    const auto wrong = [&](const char* why) {
      return Refusal{400, "parameter " + QuotedInput(name) + ": " + why};
    };
    if (v.isNull()) continue;
    if (v.isString()) {
      params.emplace_back(name, v.toString().toStdString());
    } else if (v.isDouble()) {
      params.emplace_back(name, NumberText(v.toDouble()));
    } else if (v.isBool()) {
      params.emplace_back(name, v.toBool() ? "true" : "false");
    } else if (v.isArray()) {
      // [1, 2.5] becomes "1,2.5". An empty array becomes empty text and still counts as a given
      // parameter, unlike null.
      std::string joined;
      for (const QJsonValue& e : v.toArray()) {
        if (!e.isDouble()) return wrong("an array may hold numbers only");
        joined += (joined.empty() ? "" : ",") + NumberText(e.toDouble());
      }
      params.emplace_back(name, joined);
    } else {
      return wrong("give a string, a number, true or false");
    }
  }
  return std::nullopt;
}

// Stops at the first parameter it refuses. A name or value that does not fit gives 400, something
// a client may not ask for gives 403.
RequestJob BuildRequestJob(const Params& params, const RequestRules& rules) {
  const auto refuse = [](int status, std::string message) {
    return RequestJob{std::nullopt, Refusal{status, std::move(message)}};
  };
  JobValues values;
  std::set<std::string> seen;
  for (const auto& [name, text] : params) {
    const std::string what = "parameter " + name;
    // The name is recorded before its value is looked at, so zoom=3&zoom=4 is refused, and so is a
    // flag given twice even when both say false.
    if (!seen.insert(name).second) return refuse(400, what + " is given more than once");
    const Field field = FieldOf(name);
    if (!field.known || IsServiceOwned(name))
      return refuse(400, IsServiceOwned(name)
                             ? what +
                                   ": the answer is the picture itself, with its place on the "
                                   "map in its headers"
                             : "unknown parameter " + QuotedInput(name) +
                                   ": the parameters are the long names of the capture options");
    // The service's files are not the client's to name.
    if (field.file)
      return refuse(403, what + ": a request cannot name a file of the service's machine");
    // A script of the client's would run in a page of the service, inside its network.
    if (name == "wait-for")
      return refuse(403, what + ": a request cannot bring a script for the page to run");
    // With no prefixes no address could pass, so the refusal comes before a job is built. With
    // prefixes the decision waits for job.mapUrl below.
    if (name == "url-template" && rules.allowedUrlPrefixes.empty())
      return refuse(403, what +
                             ": this service draws only the map services it is set up with "
                             "(the operator may allow URL prefixes with --allow-url)");
    if (field.flag) {
      const std::optional<bool> on = FlagValue(text);
      if (!on) return refuse(400, what + " " + QuotedInput(text) + ": give true or false");
      // A false flag is not set at all, which leaves it as if the request had not named it.
      if (*on) values.Set(name, "1", what);
      continue;
    }
    values.Set(name, text, what);
  }
  if (!values.Has("place") && !values.Has("bbox"))
    return refuse(400,
                  "parameter place is needed: a place name or \"lat,lon\" (or parameter "
                  "bbox, an area WEST,SOUTH,EAST,NORTH)");
  // A client's own "output" was refused in the loop, so this is the only value it can get.
  values.Set("output", rules.outputBase, "output");

  // Works on a copy, because `rules` is const and the labels and switches below are for this job
  // only.
  JobRules jobRules = rules.jobRules;
  jobRules.batch = false;
  jobRules.defaultsOnly = false;
  jobRules.where.clear();
  // The labels make the rule book's messages name "parameter zoom" instead of the command line's
  // option.
  for (const cli::OptionSpec& s : cli::CommandOptions(cli::Command::Capture))
    jobRules.labels[s.longName] = "parameter " + s.longName;
  Job job;
  try {
    // BuildJob reports a bad value by throwing; its message becomes the text of the 400 answer.
    job = BuildJob(values, jobRules);
  } catch (const Exception& e) {
    return refuse(400, e.Message());
  }
  if (job.urlTemplate) {
    // The address the page will load, as the rule book settled it: the place is part of it,
    // so the whole address is what must lie under an allowed prefix.
    const bool allowed =
        std::any_of(rules.allowedUrlPrefixes.begin(), rules.allowedUrlPrefixes.end(),
                    [&](const std::string& prefix) { return UnderPrefix(job.mapUrl, prefix); });
    if (!allowed)
      return refuse(403, "parameter url-template: the map address " + QuotedInput(job.mapUrl) +
                             " is not under a prefix the operator allowed");
  }
  // A request for 90 seconds under a cap of 60 gets 60, one for 30 keeps 30. The cap also holds
  // for a timeout the request did not set itself.
  job.readiness.timeoutSeconds = std::min(job.readiness.timeoutSeconds, rules.timeoutCapSeconds);
  // The refusal beside a job is a default one whose status reads 400, so callers must test `job`
  // and not the status.
  return {std::move(job), {}};
}

std::vector<std::string> ParseAllowedUrls(std::string_view text) {
  std::vector<std::string> prefixes;
  std::string word;
  // Checks the word collected so far, stores it as typed and empties it for the next. Empty words
  // are skipped, so "a, b" with its two separators in a row yields two prefixes.
  const auto take = [&] {
    if (word.empty()) return;
    const QUrl url(QString::fromStdString(word), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const QString path = url.path();
    if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty() ||
        !path.startsWith('/') || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
      throw EJobError("--allow-url " + QuotedInput(word) +
                      ": give http or https URL prefixes that end their host with a path, such "
                      "as https://tiles.example.org/");
    prefixes.push_back(word);
    word.clear();
  };
  for (const char c : text) {
    if (c == ' ' || c == ',' || c == '\t') {
      take();
    } else {
      word += c;
    }
  }
  // The last word has no separator after it, so it is taken here.
  take();
  if (prefixes.empty()) throw EJobError("--allow-url: give at least one URL prefix");
  return prefixes;
}

}  // namespace orv::serve
