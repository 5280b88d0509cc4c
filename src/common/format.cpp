/*
 * Expands a template in one pass: plain text is copied, and a directive is read in the order
 * index, minus sign, width, precision, type letter. The lambdas share the read position, the next
 * argument's index and the padding total, so they must be called in the order the template's parts
 * appear. A directive that finds no fitting argument raises EConvertError, and the text built so
 * far is dropped.
 */
#include "format.h"

#include <vector>

#include "errors.h"

namespace orv {

namespace {

// Widths and precisions pad with spaces and zeros. A template from outside (a map URL
// template, a translated message) could ask for gigabytes of them, so the padding of one
// text is bounded far above any real use.
constexpr int64_t kMaxPadding = int64_t{1} << 20;

// The first 31 bytes of the template, cut back to a whole UTF-8 character.
std::string TemplateHead(std::string_view fmt) {
  // fmt[n] is the first byte left out; while it continues a character, the cut moves back. A
  // two-byte character at bytes 30 and 31 moves it from 31 to 30.
  size_t n = std::min<size_t>(fmt.size(), 31);
  if (n < fmt.size())
    while (n > 0 && (static_cast<unsigned char>(fmt[n]) & 0xC0) == 0x80) --n;
  return std::string(fmt.substr(0, n));
}

[[noreturn]] void RaiseInvalid(std::string_view fmt) {
  // The template's head is put in by hand, since calling Format here could raise the same error
  // again without end.
  std::string text = ResStr("Format '%s' invalid or incompatible with argument");
  const auto pos = text.find("%s");
  if (pos != std::string::npos) text.replace(pos, 2, TemplateHead(fmt));
  throw EConvertError(text);
}

[[noreturn]] void RaiseNoArgument(std::string_view fmt) {
  std::string text = ResStr("No argument for format '%s'");
  const auto pos = text.find("%s");
  if (pos != std::string::npos) text.replace(pos, 2, TemplateHead(fmt));
  throw EConvertError(text);
}

}  // namespace

std::string Format(std::string_view fmt, std::initializer_list<FormatArg> argList) {
  const std::vector<FormatArg> args(argList);
  std::string out;
  out.reserve(fmt.size() + 32);
  size_t argIndex = 0;
  size_t i = 0;
  // Summed over the whole text, so many small widths meet the bound just as one large one does.
  int64_t padding = 0;
  auto pad = [&](int64_t count) {
    padding += count;
    if (padding > kMaxPadding) RaiseInvalid(fmt);
    return static_cast<size_t>(count);
  };

  auto takeArg = [&]() -> const FormatArg& {
    if (argIndex >= args.size()) RaiseNoArgument(fmt);
    return args[argIndex++];
  };
  // A number in the directive, or "*" taking an integer argument; -1 when absent.
  auto readNumber = [&]() -> int64_t {
    if (i < fmt.size() && fmt[i] == '*') {
      ++i;
      const FormatArg& a = takeArg();
      if (!std::holds_alternative<int32_t>(a.value)) RaiseInvalid(fmt);
      return std::get<int32_t>(a.value);
    }
    if (i >= fmt.size() || fmt[i] < '0' || fmt[i] > '9') return -1;
    int64_t n = 0;
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
      n = n * 10 + (fmt[i] - '0');
      // Checked at each digit, before n can overflow.
      if (n > 0x7FFFFFFF) RaiseInvalid(fmt);
      ++i;
    }
    return n;
  };

  while (i < fmt.size()) {
    const char c = fmt[i++];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i >= fmt.size()) RaiseInvalid(fmt);
    if (fmt[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Whether this is an index or a width shows only at the next character: in "%1:8s" the 1 picks
    // the second argument and the 8 is the width.
    int64_t number = readNumber();
    if (i < fmt.size() && fmt[i] == ':') {  // explicit argument index
      ++i;
      if (number < 0) number = 0;
      // Later directives count on from here: after "%1:s" a plain "%s" takes the third argument.
      argIndex = static_cast<size_t>(number);
      number = -1;
    }
    bool leftAlign = false;
    if (number < 0 && i < fmt.size() && fmt[i] == '-') {
      leftAlign = true;
      ++i;
    }
    const int64_t width = number >= 0 ? number : readNumber();
    int64_t precision = -1;
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      precision = readNumber();
      // A point without a number means 0, so "%.s" gives empty text.
      if (precision < 0) precision = 0;
    }
    if (i >= fmt.size()) RaiseInvalid(fmt);
    const char type = static_cast<char>(fmt[i] | 0x20);  // directive letters in either case
    ++i;

    std::string piece;
    switch (type) {
      case 'd':
      case 'u':
      case 'x': {
        const FormatArg& a = takeArg();
        if (!std::holds_alternative<int32_t>(a.value)) RaiseInvalid(fmt);
        const int32_t v = std::get<int32_t>(a.value);
        std::string digits;
        bool negative = false;
        if (type == 'd') {
          negative = v < 0;
          // Negated as unsigned, since -2147483648 has no positive int32_t counterpart.
          uint32_t mag = negative ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
          digits = std::to_string(mag);
        } else if (type == 'u') {
          digits = std::to_string(static_cast<uint32_t>(v));
        } else {
          static const char kHex[] = "0123456789ABCDEF";
          uint32_t u = static_cast<uint32_t>(v);
          // Runs at least once, so 0 gives "0".
          do {
            digits.insert(digits.begin(), kHex[u & 15]);
            u >>= 4;
          } while (u != 0);
        }
        // Zeros go in before the sign is added: -42 under "%.5d" becomes "-00042".
        if (precision > static_cast<int64_t>(digits.size()))
          digits.insert(0, pad(precision - static_cast<int64_t>(digits.size())), '0');
        piece = negative ? "-" + digits : digits;
        break;
      }
      case 's': {
        const FormatArg& a = takeArg();
        if (!std::holds_alternative<std::string>(a.value)) RaiseInvalid(fmt);
        piece = std::get<std::string>(a.value);
        // For text the precision is an upper limit, counted in bytes.
        if (precision >= 0 && static_cast<size_t>(precision) < piece.size())
          piece.resize(static_cast<size_t>(precision));
        break;
      }
      default:
        // Floating-point, pointer and unknown directives fit none of our arguments.
        if (argIndex >= args.size()) RaiseNoArgument(fmt);
        RaiseInvalid(fmt);
    }
    // Width is a minimum and never cuts: -42 under "%8.5d" gets two spaces before "-00042".
    if (width > static_cast<int64_t>(piece.size())) {
      const std::string spaces(pad(width - static_cast<int64_t>(piece.size())), ' ');
      piece = leftAlign ? piece + spaces : spaces + piece;
    }
    out += piece;
  }
  return out;
}

}  // namespace orv
