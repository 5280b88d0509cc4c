// The small text rules every option and job-file cell shares: blanks around a value,
// letters compared without case, numbers read and written independent of the locale, and
// the one shape of a refusal. No Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

// Raises EJobError: `what "value": why`, the value cut to its ends when long (QuotedInput).
[[noreturn]] void Bad(std::string_view what, std::string_view value, std::string_view why);

// Without the blanks and tabs around it.
std::string_view Trim(std::string_view s);
// ASCII letters in lower case.
std::string Lower(std::string_view s);

// A whole decimal number, nothing before or after it (blanks aside); one beyond 64 bits
// gives the nearest 64-bit value, which every range check then refuses.
std::optional<int64_t> ParseInteger(std::string_view text);
// A finite decimal number such as "2" or "1.5" (no exponent, no "+").
std::optional<double> ParseNumber(std::string_view text);
// The shortest text that reads back as `v`.
std::string NumberText(double v);

}  // namespace orv
