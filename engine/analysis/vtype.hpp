// Verification types, their join, and the abstract operand stack and locals of one point in a
// method body. Everything counts in slots: a Long or Double is followed by a Top that stands
// for its second slot.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/analysis/error.hpp"
#include "engine/base/descriptors.hpp"

namespace quorvane::engine::analysis {

class ClassResolver;

// One verification type: its kind and, for the kinds that have one, a payload that is
// immutable once made and shared between copies, so copying a type never allocates and never
// walks its text, however many array levels the text spells. Sixteen bytes, since frames hold
// one per slot.
class VType {
 public:
  enum class Kind : std::uint8_t {
    Top,
    Integer,
    Float,
    Long,
    Double,
    Null,
    ReturnAddress,      // node indexes after a jsr, ascending, no duplicates once joined
    Object,             // an internal class name or an array descriptor
    UninitializedThis,  // a constructor's receiver before its super or this call
    Uninitialized,      // the result of `new`: class name and the code-item index of the new
  };

  VType() = default;
  VType(const VType& other) noexcept : kind_(other.kind_), payload_(other.payload_) { retain(); }
  VType(VType&& other) noexcept
      : kind_(other.kind_), payload_(std::exchange(other.payload_, nullptr)) {}
  VType& operator=(const VType& other) noexcept {
    VType copy(other);
    swap(copy);
    return *this;
  }
  VType& operator=(VType&& other) noexcept {
    VType taken(std::move(other));
    swap(taken);
    return *this;
  }
  ~VType() { release(); }

  static VType top() { return VType(Kind::Top); }
  static VType integer() { return VType(Kind::Integer); }
  static VType float_() { return VType(Kind::Float); }
  static VType long_() { return VType(Kind::Long); }
  static VType double_() { return VType(Kind::Double); }
  static VType null() { return VType(Kind::Null); }
  static VType uninitialized_this() { return VType(Kind::UninitializedThis); }
  static VType object(std::string name);
  static VType uninitialized(std::string class_name, std::size_t site);
  static VType return_address(std::vector<std::size_t> nodes);

  Kind kind() const { return kind_; }
  bool is(Kind kind) const { return kind_ == kind; }
  // Long and Double take two slots.
  bool is_wide() const { return kind_ == Kind::Long || kind_ == Kind::Double; }
  // The class name or descriptor of an Object, the class name of an Uninitialized; else empty.
  std::string_view name() const {
    return payload_ ? std::string_view(payload_->text) : std::string_view{};
  }
  // The code-item index of an Uninitialized's `new`; else 0.
  std::size_t site() const { return payload_ ? payload_->site : 0; }
  // The nodes of a ReturnAddress; else empty.
  std::span<const std::size_t> return_addresses() const {
    return payload_ ? std::span<const std::size_t>(payload_->nodes)
                    : std::span<const std::size_t>{};
  }

  // Same kind and equal payloads.
  friend bool operator==(const VType& a, const VType& b);

  // "Top", "Integer", ..., "Object(java/lang/String)", "Uninitialized(C, 3)",
  // "ReturnAddress([2, 5])": for test messages.
  std::string debug_text() const;

 private:
  // Counted by hand rather than through a shared_ptr, which would double the type's size.
  struct Payload {
    std::atomic<std::uint32_t> references{1};
    std::size_t site = 0;
    std::string text{};
    std::vector<std::size_t> nodes{};
  };

  explicit VType(Kind kind) : kind_(kind) {}
  VType(Kind kind, Payload* payload) : kind_(kind), payload_(payload) {}
  void swap(VType& other) noexcept {
    std::swap(kind_, other.kind_);
    std::swap(payload_, other.payload_);
  }
  void retain() const noexcept {
    if (payload_) payload_->references.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (payload_ && payload_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete payload_;
    }
  }

  Kind kind_ = Kind::Top;
  Payload* payload_ = nullptr;
};

// The abstract state before or after one instruction: the operand stack, bottom first, and the
// locals from slot 0, only as long as the highest slot written so far requires.
struct FrameState {
  std::vector<VType> stack{};
  std::vector<VType> locals{};

  // Value forms: each returns a new state and leaves this one as it is.
  FrameState push(VType value) const;
  // The new state and the removed slots, top first; StackUnderflow when too few slots.
  [[nodiscard]] AnalysisResult<std::pair<FrameState, std::vector<VType>>> pop(
      std::size_t count) const;
  // The value at `slot`; out of range or Top is InvalidLocal.
  [[nodiscard]] AnalysisResult<VType> get_local(std::size_t slot) const;
  FrameState set_local(std::size_t slot, VType value) const;

  // In-place forms, for a caller that owns its copy (the transfer function works on one copy
  // per instruction rather than one per operation).
  void push_in_place(VType value);
  // Removes `count` slots; on failure nothing changes.
  [[nodiscard]] AnalysisResult<void> pop_in_place(std::size_t count);
  // Stores `value`; a Long or Double whose first half lies just below `slot` loses its second
  // half and becomes Top, as in the JVM.
  void set_local_in_place(std::size_t slot, VType value);

  bool operator==(const FrameState&) const = default;
};

// The join of an existing and an incoming value at a control-flow merge. Two reference-array
// types join component-wise; everything else follows equality, Null and the common superclass
// (java/lang/Object without a resolver or when the query fails). Never fails.
VType merge_vtypes(const VType& existing, const VType& incoming, const ClassResolver* resolver);

// The join of two different Object texts (class names or array descriptors): two arrays whose
// components are both references join into an array of the components' join, the levels
// counted, not recursed; everything else meets at the common superclass or java/lang/Object.
std::string join_object_names(std::string_view left, std::string_view right,
                              const ClassResolver* resolver);

// The type of a value of the field type: Integer for Z B C S I, Long, Float, Double, Object of
// a class name, or Object of the full array descriptor.
VType vtype_from_descriptor(const FieldDescriptor& descriptor);
// The kind of a value of a primitive field type: Integer for Z B C S I, Long, Float, Double.
VType::Kind primitive_kind(BaseType type);

// The descriptor written back as text ("I", "Ljava/lang/String;", "[[J").
std::string descriptor_component(const FieldDescriptor& descriptor);

// The array descriptor an anewarray of `element` (a class name or an array descriptor)
// creates, written over `out`.
void spell_array_of(std::string_view element, std::string& out);

// The array descriptor a newarray of `atype` creates; "[Z" for 4 and any unknown value.
std::string_view newarray_descriptor(std::uint8_t atype);

// What aaload loads from an array of `array`: Null from Null, as the JVM's type checker has it,
// so that a join with the real array met later still reaches its element type (java/lang/Object
// there would stay java/lang/Object); the component of a reference-array Object; java/lang/Object
// for anything else.
VType aaload_type(const VType& array);
// The same over an array's kind and text (an Object's name, ignored for other kinds): Null, or
// Object of `name`, a view into the array's text or java/lang/Object.
struct AaloadElement {
  VType::Kind kind;
  std::string_view name;
};
AaloadElement aaload_element(VType::Kind kind, std::string_view array);

}  // namespace quorvane::engine::analysis
