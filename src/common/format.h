// Text formatting with printf-like directives, the way the program's message texts and
// the map URL templates are filled in:
//   "%" [index ":"] ["-"] [width] ["." precision] type
// with the types d (decimal), u (unsigned decimal), x (hexadecimal, upper case) and
// s (text); "%%" gives one percent sign; index and width may be "*". Directives take
// the arguments in order; arguments left over are ignored.
// A directive that does not fit its argument raises EConvertError
// "Format '%s' invalid or incompatible with argument"; a directive without an argument
// raises "No argument for format '%s'", each with the first 31 characters of the template.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace orv {

struct FormatArg {
  FormatArg(std::string s) : value(std::move(s)) {}
  FormatArg(const char* s) : value(std::string(s)) {}
  FormatArg(int32_t i) : value(i) {}
  std::variant<std::string, int32_t> value;
};

std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args);

}  // namespace orv
