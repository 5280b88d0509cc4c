// The map page size: the size the user asks for (a size text picked or typed, or numbers
// typed into the width and height boxes) and the size in force (the page area's size,
// the size pictures are taken at and the size that is stored). A size too large to be
// captured is refused: the size in force stays and the user is told once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mapview/size_text.h"

namespace orv {

struct TMapSize {
  int32_t Width;
  int32_t Height;
  friend bool operator==(const TMapSize&, const TMapSize&) = default;
};

// What a start without a usable stored size shows.
inline constexpr TMapSize kDefaultMapSize{640, 480};

class TMapSizeRule {
 public:
  TMapSize InForce() const { return FInForce; }
  TMapSize Asked() const { return FAsked; }

  // Numbers typed into the width and height boxes; a text that is not a whole number
  // keeps the size asked for on that side (zero and negative numbers are taken).
  void TypeNumbers(std::string_view widthText, std::string_view heightText);
  // A size text "Name(W*H)" from the size box; its width and height become the size
  // asked for. Returns the parsed text (its description goes into the description box).
  SizeText ChooseText(std::string_view sizeText);
  // A size taken as it is (the stored size at start).
  void Ask(TMapSize size) { FAsked = size; }

  // Puts the size asked for in force when it fits the capture limits at `deviceScale`
  // device pixels per pixel. When it does not, the size in force stays and the refusal's
  // message is returned, only the first time in a row that this size is refused (window
  // resizes apply again and must not repeat it). Empty when there is nothing to say.
  std::string Apply(double deviceScale);

 private:
  TMapSize FAsked = kDefaultMapSize;
  TMapSize FInForce = kDefaultMapSize;
  bool FRefusedShown = false;
  TMapSize FRefused{};
};

}  // namespace orv
