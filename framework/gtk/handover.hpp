#pragma once
// The message in which a later launch hands its arguments to the running instance
// (single_instance.hpp). A pure codec, tested on its own.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace plenfold::fw::gtk {

// A second launch hands its arguments over as one message: "PFSI", a version byte (1), the
// argument count as a 32-bit big-endian number, then each argument as a 32-bit big-endian
// length and its bytes. The answer is the single byte 'k'.
inline constexpr std::size_t kMaxHandoverArgs = 256;
inline constexpr std::size_t kMaxHandoverArgBytes = 64 * 1024;
inline constexpr std::size_t kMaxHandoverBytes = 1024 * 1024;

Result<std::string> encode_handover(const std::vector<std::string>& args);

struct HandoverDecode {
  enum class State { kIncomplete, kComplete, kInvalid } state = State::kIncomplete;
  std::vector<std::string> args;  // when Complete
  std::string error;              // when Invalid
};
// Reads one message from the bytes received so far.
HandoverDecode decode_handover(std::string_view bytes);

}  // namespace plenfold::fw::gtk
