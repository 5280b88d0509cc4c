/*
 * Reads numbers out of option and cell text and writes them back through from_chars and to_chars,
 * which ignore the locale. Both parsers trim first and accept only text consumed to its end.
 * Unusable text comes back as nullopt, so raising through Bad is left to the caller.
 */
#include "job/value_text.h"

#include <charconv>
#include <cmath>

#include "common/quoted_input.h"
#include "job/job_error.h"

namespace orv {

void Bad(std::string_view what, std::string_view value, std::string_view why) {
  throw EJobError(std::string(what) + " " + QuotedInput(value) + ": " + std::string(why));
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

std::optional<int64_t> ParseInteger(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Checked before the range, since an overflowing number is still consumed whole:
  // 99999999999999999999 becomes INT64_MAX, but the same digits followed by x give nullopt.
  if (end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return text.front() == '-' ? INT64_MIN : INT64_MAX;
  if (ec != std::errc()) return std::nullopt;
  return value;
}

std::optional<double> ParseNumber(std::string_view text) {
  text = Trim(text);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // The fixed format stops at the e of 1e5, which the end check refuses; inf and nan do parse, so
  // isfinite must drop them.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::string NumberText(double v) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

}  // namespace orv
