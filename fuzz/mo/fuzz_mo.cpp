// The MO reader on arbitrary bytes: it must either refuse the file or give a catalog whose
// lookups stay in bounds.
#include <cstdint>
#include <string>
#include <string_view>

#include "i18n/mo_catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const orv::TMoCatalog catalog = orv::TMoCatalog::Parse(bytes);
    if (catalog.HasHeader()) orv::HeaderDeclaresUtf8(catalog.Header());
    for (const char* id : {"Save Image", "Width:", "Open", "%d file", ""})
      if (const std::string* text = catalog.Find(id)) (void)orv::IsValidUtf8(*text);
  } catch (const orv::EMoFormatError&) {
  }
  return 0;
}
