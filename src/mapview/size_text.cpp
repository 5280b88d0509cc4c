#include "size_text.h"

#include "common/convert.h"

namespace orv {

SizeText ParseSizeText(std::string_view text) {
  SizeText result;
  // Each separator splits off what stands before it; a missing one leaves the rest
  // whole for the next step and gives an empty piece.
  auto cut = [&text](char separator) -> std::string_view {
    const size_t pos = text.find(separator);
    if (pos == std::string_view::npos) return {};
    std::string_view piece = text.substr(0, pos);
    text.remove_prefix(pos + 1);
    return piece;
  };
  result.Description = std::string(cut('('));
  result.Width = IntOrDefault(cut('*'), 640);
  result.Height = IntOrDefault(cut(')'), 480);
  return result;
}

}  // namespace orv
