// What several checks share: reading fuzz input field by field, code items from it, and the
// lowering round trip the model checks hold every lowered class to.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/bytes.hpp"
#include "engine/model/model.hpp"

namespace quorvane::test {

// Fields taken from the input in order, big-endian; past its end every byte reads as 0.
class Decoder {
 public:
  explicit Decoder(engine::Bytes input) : in_(input) {}
  bool empty() const { return at_ >= in_.size(); }
  std::uint8_t u1() { return at_ < in_.size() ? in_[at_++] : 0; }
  std::uint16_t u2() {
    const std::uint16_t high = u1();
    return static_cast<std::uint16_t>(high << 8 | u1());
  }
  std::uint32_t u4() {
    const std::uint32_t high = u2();
    return high << 16 | u2();
  }
  std::uint64_t u8() {
    const std::uint64_t high = u4();
    return high << 32 | u4();
  }
  // Up to `n` bytes, fewer at the end of the input.
  engine::Bytes bytes(std::size_t n) {
    n = std::min(n, in_.size() - std::min(at_, in_.size()));
    const engine::Bytes out = in_.subspan(std::min(at_, in_.size()), n);
    at_ += n;
    return out;
  }
  template <class T, std::size_t N>
  const T& pick(const std::array<T, N>& table) {
    return table[u1() % N];
  }

 private:
  engine::Bytes in_;
  std::size_t at_ = 0;
};

// One JVM opcode and its operands as a code item, branching to `labels` (not empty); nullopt
// for bytes that make none.
std::optional<engine::model::CodeItem> decode_insn(std::uint8_t op, Decoder& d,
                                                   const std::vector<engine::model::Label>& labels);

// Lowers `model` in `frames` mode (with a small fixed resolver when recomputing): either an
// engine error, or bytes that write, read back and lift, and lower again to the same class.
// The first lifted model goes to `lifted_out` when given.
std::string lower_round_trip(const engine::model::ClassModel& model,
                             engine::model::FrameComputationMode frames,
                             std::optional<engine::model::ClassModel>* lifted_out = nullptr);

}  // namespace quorvane::test
