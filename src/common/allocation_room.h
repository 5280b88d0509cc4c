// How much more this process can allocate before an allocation fails, for work that cannot
// report a failed allocation itself (Qt's JSON parser aborts the program when one fails: its
// parser is noexcept), so that such work is refused with a message beforehand. No Qt.
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <string>

namespace orv {

// The bytes this process can still allocate: the room left under its address-space and data
// limits (ulimit -v, ulimit -d) and, when the system does not overcommit
// (vm.overcommit_memory = 2), under its commit limit. None when nothing bounds it (then an
// allocation does not fail, and the system reclaims memory its own way).
std::optional<uint64_t> AllocatableBytes();

// An allocation found too large before it was tried: a std::bad_alloc with what to tell.
class EOutOfMemory : public std::bad_alloc {
 public:
  explicit EOutOfMemory(std::string message) : FMessage(std::move(message)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

}  // namespace orv
