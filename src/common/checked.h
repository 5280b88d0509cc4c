// Overflow-checked 32-bit arithmetic for the window's handlers: a result that does not
// fit raises EIntOverflow instead of wrapping.
#pragma once

#include <cstdint>

#include "errors.h"

namespace orv {

[[noreturn]] void RaiseIntOverflow();

inline int32_t CheckedAdd(int32_t a, int32_t b) {
  int32_t r;
  if (__builtin_add_overflow(a, b, &r)) RaiseIntOverflow();
  return r;
}
inline int32_t CheckedSub(int32_t a, int32_t b) {
  int32_t r;
  if (__builtin_sub_overflow(a, b, &r)) RaiseIntOverflow();
  return r;
}
inline int32_t CheckedMul(int32_t a, int32_t b) {
  int32_t r;
  if (__builtin_mul_overflow(a, b, &r)) RaiseIntOverflow();
  return r;
}

}  // namespace orv
