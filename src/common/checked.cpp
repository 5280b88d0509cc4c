/*
 * Throws EIntOverflow for the checked operations, its text passed through ResStr.
 */
#include "checked.h"

namespace orv {
void RaiseIntOverflow() { throw EIntOverflow(ResStr("Arithmetic overflow")); }
}  // namespace orv
