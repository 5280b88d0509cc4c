/*
 * Keeps one translator for the whole process and passes message texts through it.
 */
#include "errors.h"

namespace orv {
namespace {
ResStrTranslator& Translator() {
  // Built on first use, so it is ready even during static initialization.
  static ResStrTranslator translator;
  return translator;
}
}  // namespace

void SetResStrTranslator(ResStrTranslator translator) { Translator() = std::move(translator); }

std::string ResStr(std::string_view text) {
  std::string s(text);
  if (s.empty() || !Translator()) return s;
  return Translator()(s);
}

}  // namespace orv
