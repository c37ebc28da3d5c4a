// Lowering: a model back into a raw class file. Names become pool slots through a copy of the
// model's pool builder (only appended to, in a fixed order that decides the output bytes),
// each body is laid out with shortest encodings and branches widened where they must be, and
// the raw attributes the model carries go back to their recorded places.
//
//   ClassModel::to_classfile_with_options(debug, frames, resolver)   the whole class
//   lower_class_bytes(model, debug, frames, resolver)           the whole class, as bytes
//   lower_class_tree(model, debug, frames, resolver, copy)      the whole class, copy-through
//                                                               chosen for the call
//   lower_code_model(...)                                       one method body
//   layout_code(items, pool)                                    offsets and branch forms
//
// Every error is InvalidSymbolicModel at offset 0, but for the builder's errors and a bad
// invokeinterface descriptor (InvalidDescriptor), which pass through unchanged, and an item
// whose opcode is not one of its kind's (InvalidOpcode). A carried attribute is written only
// while every pool index it holds names what it must in the model's own pool (checked unless
// pool_refs_hold, model/attribute_pool.hpp). The model is never changed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/analysis/frames.hpp"
#include "engine/base/bytes.hpp"
#include "engine/base/error.hpp"
#include "engine/lower/encode.hpp"
#include "engine/lower/stack_map.hpp"
#include "engine/model/constant_pool_builder.hpp"
#include "engine/model/model.hpp"
#include "engine/raw/attributes.hpp"
#include "engine/raw/info.hpp"

namespace quorvane::engine::lower {

// The Utf8 slots of the attribute names a class's bodies are written under, each added at its
// first use: the builder only grows while a class is lowered, so a later add of the same name
// would answer the same slot.
struct AttributeNameSlots {
  std::uint16_t code = 0;
  std::uint16_t line_numbers = 0;
  std::uint16_t local_variables = 0;
  std::uint16_t local_variable_types = 0;
};

// The slot of `name` in `pool`: `*known` when set (non-zero), else added and kept there;
// a plain add without `known`.
[[nodiscard]] Result<std::uint16_t> add_attribute_name(model::ConstantPoolBuilder& pool,
                                                       std::string_view name, std::uint16_t* known);

// Whether an unchanged body may keep the code array it was read with (copy_through.hpp), or
// every body is laid out and encoded again: the two roads write the same bytes.
enum class CopyThrough : std::uint8_t { Allowed, Off };

// What lowering needs besides the body itself.
struct LowerContext {
  std::string_view class_name{};
  std::uint16_t major_version = 0;
  model::DebugInfoPolicy debug_info = model::DebugInfoPolicy::Preserve;
  model::FrameComputationMode frame_mode = model::FrameComputationMode::Preserve;
  const analysis::ClassResolver* resolver = nullptr;
  // What the class's bodies share in frame mode "recompute"; each body starts its own without.
  analysis::ClassFrames* frames = nullptr;
  // The attribute names added so far in the class being lowered; each body adds its own without.
  AttributeNameSlots* names = nullptr;
  // The carried attributes are checked against the first `checked_slots` slots of the pool
  // (the model's own); 0: they are written unchecked (pool_refs_hold).
  std::size_t checked_slots = 0;
  CopyThrough copy_through = CopyThrough::Allowed;
  // The class's bootstrap methods (null: none), which every invokedynamic and dynamic-constant
  // ldc laid out must name.
  const raw::BootstrapMethodsAttribute* bootstrap_methods = nullptr;
  // Which of them took their index after a cut (null: none did).
  const model::MovedBootstrapMethods* moved_bootstrap_methods = nullptr;
};

// Frame mode "recompute", before encoding: the body simulated to a fixpoint from its
// method's descriptor, its frames numbered in `frames`' types (analysis errors become
// InvalidSymbolicModel with their text).
[[nodiscard]] Result<analysis::NumberedFrames> recompute_code_frames(
    const model::CodeModel& code, const model::MethodModel& method, analysis::ClassFrames& frames);

// Bytes [begin, end) of the code.
struct ByteRange {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

// What frame recomputation cut out of a body: the byte ranges no path reaches, now nops ending
// in athrow, and where each entry of the exception table went once they were cut out of the
// handler ranges (the index of its first piece, kNoHandler when nothing was left of it).
struct DeadCode {
  static constexpr std::uint32_t kNoHandler = 0xFFFFFFFFu;
  std::vector<ByteRange> ranges{};
  std::vector<std::uint32_t> handlers{};  // empty when nothing was cut
};

// After encoding: code no path reaches becomes nops ending in athrow, cut out of the handler
// ranges, with a frame of its own (the JVM refuses code without a state), as `dead` records;
// then max_stack, max_locals and the StackMapTable, whose classes and name go to `pool`. No
// table is written below class version 50, where the JVM reads none; jsr/ret states cannot be
// written from 50 on and fail.
[[nodiscard]] Result<std::optional<EncodedStackMap>> apply_recomputed_frames(
    const analysis::NumberedFrames& frames, const analysis::TypeTable& types,
    const CodeLayout& layout, const LowerContext& context, raw::CodeAttribute& out,
    model::ConstantPoolBuilder& pool, DeadCode& dead);

// What layout checks the bootstrap index of each invokedynamic and dynamic-constant ldc
// against: the class's bootstrap methods (null: none), which of them took their index after a
// cut, and the method whose body it lays out, bound to them when its pool had seen
// `method.code_binding` cuts, which a refusal names.
struct BootstrapCheck {
  const raw::BootstrapMethodsAttribute* table = nullptr;
  const model::MovedBootstrapMethods& moved;
  const model::MethodModel& method;
};

// Branch forms and offsets of a code list, repeated until every branch has the form its
// distance needs (a branch narrows at most once, so the passes end). Adds the ldc constants to
// `pool` in item order. Refuses a label placed twice, a branch to a label not placed, a layout
// still changing after eight passes, and code longer than 65535 bytes; with `bootstraps`, an
// invokedynamic or dynamic-constant ldc naming a bootstrap method past the class's, unless the
// pool holds its entry as it was read (a class read with one writes it back as read), or one
// that took its index after the method was bound to the class.
[[nodiscard]] Result<CodeLayout> layout_code(const model::CodeList& items,
                                             model::ConstantPoolBuilder& pool,
                                             const BootstrapCheck* bootstraps = nullptr);

// One body lowered, before it becomes a raw Code attribute or bytes: the attribute without its
// nested attributes, which are named in order instead of copied, the body's own where they
// carry over as they are.
struct LoweredCode {
  static constexpr std::uint32_t kBuilt = 0x80000000u;
  static constexpr std::uint32_t kStackMap = 0x40000000u;

  // `attributes` left empty; the `code` of a body copied through offers the array as read.
  raw::CodeAttribute head{};
  std::span<const raw::AttributeInfo> carried{};  // the model's nested attributes
  std::vector<raw::AttributeInfo> built{};        // made or changed by lowering
  std::optional<EncodedStackMap> stack_map{};     // recomputed
  // The nested attributes in order: an index into `carried`, kBuilt with one into `built`, or
  // kStackMap.
  std::vector<std::uint32_t> order{};

  // The raw Code attribute: the built attributes moved in, the carried ones copied.
  raw::CodeAttribute take_attribute() &&;
};

// One body; `pool` is the class's builder copy, extended in place. The result names the
// model's attributes, so it lives no longer than `code`.
[[nodiscard]] Result<LoweredCode> lower_code(const model::CodeModel& code,
                                             const model::MethodModel& method,
                                             const LowerContext& context,
                                             model::ConstantPoolBuilder& pool);

// The Code attribute of one body, as lower_code gives it.
[[nodiscard]] Result<raw::CodeAttribute> lower_code_model(const model::CodeModel& code,
                                                          const model::MethodModel& method,
                                                          const LowerContext& context,
                                                          model::ConstantPoolBuilder& pool);

// Appends the Code attribute of a lowered body as write_attribute would write it.
[[nodiscard]] Result<void> write_code(ByteWriter& w, const LoweredCode& lowered);

// The bytes of the class lowered, without a raw tree in between: what write_class gives for
// to_classfile_with_options, or the same first error (lowering's before the writer's).
[[nodiscard]] Result<ByteVector> lower_class_bytes(
    const model::ClassModel& model, model::DebugInfoPolicy debug_info,
    model::FrameComputationMode frame_mode, const analysis::ClassResolver* resolver = nullptr);

// What to_classfile_with_options gives, with copy-through allowed or off for this call alone.
[[nodiscard]] Result<raw::ClassFile> lower_class_tree(const model::ClassModel& model,
                                                      model::DebugInfoPolicy debug_info,
                                                      model::FrameComputationMode frame_mode,
                                                      const analysis::ClassResolver* resolver,
                                                      CopyThrough copy);

}  // namespace quorvane::engine::lower
