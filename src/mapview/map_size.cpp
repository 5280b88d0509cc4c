/*
 * Typed or chosen sizes change only the size asked for; Apply() then puts it in force or refuses
 * it.
 */
#include "mapview/map_size.h"

#include "common/convert.h"
#include "common/limits.h"

namespace orv {

void TMapSizeRule::TypeNumbers(std::string_view widthText, std::string_view heightText) {
  FAsked.Width = IntOrDefault(widthText, FAsked.Width);
  FAsked.Height = IntOrDefault(heightText, FAsked.Height);
}

SizeText TMapSizeRule::ChooseText(std::string_view sizeText) {
  SizeText parsed = ParseSizeText(sizeText);
  FAsked = {parsed.Width, parsed.Height};
  return parsed;
}

std::string TMapSizeRule::Apply(double deviceScale) {
  if (PictureSizeFits(FAsked.Width, FAsked.Height, deviceScale)) {
    FInForce = FAsked;
    // A fit in between makes the same refusal news again.
    FRefusedShown = false;
    return {};
  }
  // Refusing sizes A, A, B, A reports the first, third and fourth.
  if (FRefusedShown && FRefused == FAsked) return {};
  FRefusedShown = true;
  FRefused = FAsked;
  return PictureTooLargeMessage(FAsked.Width, FAsked.Height, deviceScale);
}

}  // namespace orv
