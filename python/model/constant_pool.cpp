/*
 * Exposes the engine's constant pool builder to Python as ConstantPoolBuilder, whose object either
 * owns a standalone pool or reaches the pool of a shared class model through a cell. Almost every
 * method is pool_call built from an operation lambda and a list of parameter types. pool_call
 * takes the object's hold, converts the positional arguments, reaches the pool through with_pool
 * and turns the operation's result into Python with answer. The Write flag picks write access for
 * adds and read access for finds, resolves and counts. rollback has its own path because a shared
 * model's pool is cut through the model.
 */
#include "python/model/constant_pool.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "engine/model/attribute_pool.hpp"
#include "engine/model/error.hpp"
#include "python/binding/arguments.hpp"
#include "python/binding/to_python.hpp"
#include "python/common/errors.hpp"
#include "python/raw/constant_pool.hpp"

namespace quorvane::py::model {

namespace cp = engine::raw::cp;
using binding::Arguments;
using binding::ClassBuilder;
using binding::Owned;
using binding::Result;
using Pool = em::ConstantPoolBuilder;

namespace {

// f(pool): the owned pool, or the model's pool under the cell's access after the live check.
template <bool Write, class F>
Result<Owned> with_pool(PyConstantPoolBuilder& self, F&& f) {
  // An owned pool needs no live check; for reads std::as_const hands f a const pool, so only the
  // pool's const members can be reached from a read method.
  if (auto* own = std::get_if<Pool>(&self.pool)) {
    if constexpr (Write) {
      return f(*own);
    } else {
      return f(std::as_const(*own));
    }
  }
  // Otherwise the variant holds a CellRef; `live` stays in scope until f has returned, so the pool
  // reference is only used while the cell access it stands for is held.
  SharedClassModel& cell = *std::get<CellRef>(self.pool);
  if constexpr (Write) {
    // QV_PY_TRY returns write_live's error at once, so f never runs against a cell that failed the
    // live check.
    Live<true> live = QV_PY_TRY(write_live(cell));
    return f(live.model->constant_pool);
  } else {
    Live<false> live = QV_PY_TRY(read_live(cell));
    return f(live.model->constant_pool);
  }
}

// Moves a converted value into its tuple slot or passes the conversion's error on; returning
// Result<void> lets convert chain the stores with &&.
template <class T>
Result<void> store(T& target, Result<T> value) {
  if (!value) return binding::fail(std::move(value).error());
  target = std::move(*value);
  return {};
}

// The arguments converted in parameter order; the first failure ends it.
template <class... Params, std::size_t... I>
Result<std::tuple<Params...>> convert(const Arguments& args, std::index_sequence<I...>) {
  // The tuple is default-constructed first so each slot can be assigned in parameter order, which
  // requires every Param to be default constructible.
  std::tuple<Params...> values{};
  Result<void> converted;
  // The && fold short-circuits: after the first failed store no later argument is converted and
  // `converted` keeps that first error; with (u32, u32) and a bad first argument, get<u32>(1)
  // never runs.
  static_cast<void>(
      ((converted = store(std::get<I>(values), args.template get<Params>(I))) && ...));
  if (!converted) return binding::fail(std::move(converted).error());
  return values;
}

// The answer overloads map each operation's return type to Python: engine results go through
// from_engine, and a void result becomes None.
template <class T>
Result<Owned> answer(engine::Result<T>&& result) {
  if constexpr (std::is_void_v<T>) {
    QV_PY_TRY(from_engine(std::move(result)));
    return binding::none();
  } else {
    return binding::to_python(QV_PY_TRY(from_engine(std::move(result))));
  }
}
// Find operations return an optional, which to_python converts as it stands, found or not.
template <class T>
Result<Owned> answer(std::optional<T>&& found) {
  return binding::to_python(found);
}
// Operations that already build a Python object, such as raw_constant_pool, pass their result
// through unchanged.
inline Result<Owned> answer(Result<Owned>&& made) {
  return std::move(made);
}
// Counts from slot_count and entry_count become Python ints.
template <std::integral Int>
Result<Owned> answer(Int value) {
  return binding::to_python(value);
}

// One method: hold the object, convert the arguments, reach the pool, run Op(pool, args...).
template <bool Write, auto Op, class... Params>
Result<Owned> pool_call(PyConstantPoolBuilder& self, const Arguments& args) {
  // The hold is taken before any argument is read and kept until the pool operation returns; if it
  // cannot be taken the method fails without converting anything.
  Hold<Write> hold = QV_PY_TRY(Hold<Write>::take(self.hold));
  std::tuple<Params...> values =
      QV_PY_TRY((convert<Params...>(args, std::index_sequence_for<Params...>{})));
  // std::apply spreads the converted tuple as Op's trailing arguments: add_long(1, 2) runs
  // add_two<cp::Long>(pool, 1, 2), that is pool.add_entry(cp::Long{1, 2}).
  return with_pool<Write>(self, [&](auto& pool) {
    return std::apply([&](auto&... v) { return answer(Op(pool, v...)); }, values);
  });
}

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using str = binding::JvmText;  // pool texts may hold a lone surrogate

// Texts reach the pool as the UTF-8 form held in JvmText's utf8 member; the pointer-to-member Add
// picks which add_* runs.
template <auto Add>
constexpr auto add_text = [](Pool& pool, const str& text) { return (pool.*Add)(text.utf8); };
template <auto Add>
constexpr auto add_member = [](Pool& pool, const str& owner, const str& name, const str& desc) {
  return (pool.*Add)(owner.utf8, name.utf8, desc.utf8);
};
template <auto Add>
constexpr auto add_bootstrapped = [](Pool& pool, u16 bootstrap, const str& name, const str& desc) {
  return (pool.*Add)(bootstrap, name.utf8, desc.utf8);
};
template <auto Find>
constexpr auto find_text =
    [](const Pool& pool, const str& text) { return (pool.*Find)(text.utf8); };
template <auto Find>
constexpr auto find_member =
    [](const Pool& pool, const str& owner, const str& name, const str& desc) {
      return (pool.*Find)(owner.utf8, name.utf8, desc.utf8);
    };

// add_one and add_two build a raw entry from its 32-bit words; Long and Double take the high word
// first, then the low word.
template <class Entry>
constexpr auto add_one = [](Pool& pool, u32 bits) { return pool.add_entry(Entry{bits}); };
template <class Entry>
constexpr auto add_two =
    [](Pool& pool, u32 high, u32 low) { return pool.add_entry(Entry{high, low}); };
template <class Entry>
constexpr auto find_one = [](const Pool& pool, u32 bits) { return pool.find_entry(Entry{bits}); };
template <class Entry>
constexpr auto find_two =
    [](const Pool& pool, u32 high, u32 low) { return pool.find_entry(Entry{high, low}); };

// Splits a 64-bit pattern into Double's two words: 0x0000000100000002 gives high 1 and low 2.
constexpr auto add_double_bits = [](Pool& pool, u64 bits) {
  return pool.add_entry(cp::Double{static_cast<u32>(bits >> 32), static_cast<u32>(bits)});
};
constexpr auto add_method_handle = [](Pool& pool, u8 kind, u16 index) {
  return pool.add_entry(cp::MethodHandle{kind, index});
};
constexpr auto find_method_handle = [](const Pool& pool, u8 kind, u16 index) {
  return pool.find_entry(cp::MethodHandle{kind, index});
};
constexpr auto find_dynamic = [](const Pool& pool, u16 bootstrap, const str& name,
                                 const str& desc) {
  return pool.find_dynamic(bootstrap, name.utf8, desc.utf8);
};

// Index lookups read the pool only, so they run under read access.
constexpr auto resolve_utf8 = [](const Pool& pool, u16 index) { return pool.resolve_utf8(index); };
constexpr auto resolve_class_name = [](const Pool& pool, u16 index) {
  return pool.resolve_class_name(index);
};

// count and checkpoint both report slot_count, which rollback later compares against the current
// slot count.
constexpr auto slot_count = [](const Pool& pool) { return pool.slot_count(); };
constexpr auto entry_count = [](const Pool& pool) {
  std::size_t entries = 0;
  // len counts only the stored slots that are not empty, so it can be lower than count.
  for (const engine::raw::StoredSlot& slot : pool.slots().stored()) entries += slot.empty() ? 0 : 1;
  return entries;
};

// An empty slot converts to false, so it never counts as a Long or Double.
bool takes_two_slots(const em::PoolSlot& slot) {
  return slot &&
         (std::holds_alternative<cp::Long>(*slot) || std::holds_alternative<cp::Double>(*slot));
}

// Slot 0 and the slot after a Long or Double must stay empty: a count of 0 (which the engine
// refuses) or one that ends right after a Long or Double would let the next add fill them. A
// model's pool is cut with what the moves into it appended to its BootstrapMethods since.
engine::Result<void> rollback(Pool& pool, em::ClassModel* model, u64 count) {
  // A count at or past the current slot count cuts nothing, so rolling back to a later checkpoint
  // succeeds and changes nothing.
  if (count >= pool.slot_count()) return {};
  // count - 1 is the last slot kept; if it is a Long or Double its empty partner would be cut.
  // With a Long at slot 5, count 6 is refused, while 5 and 7 are accepted.
  if (count > 0 && takes_two_slots(pool.slots()[count - 1])) {
    return em::invalid_model(
        "constant pool cannot be truncated between a Long or Double and its empty slot");
  }
  // The model, not its pool alone, is passed to em::truncate_pool; by this point count is below
  // slot_count, so the size_t cast cannot overflow.
  if (model != nullptr) return em::truncate_pool(*model, static_cast<std::size_t>(count));
  return pool.truncate(static_cast<std::size_t>(count));
}

// `rollback` as a method: pool_call's protocol, with the model of a shared builder.
Result<Owned> rollback_call(PyConstantPoolBuilder& self, const Arguments& args) {
  // Truncation changes the pool, so this takes the write hold and write access like the add
  // methods.
  Hold<true> hold = QV_PY_TRY(Hold<true>::take(self.hold));
  // The checkpoint arrives as a u64, the same width rollback compares against slot_count.
  const auto [count] = QV_PY_TRY((convert<u64>(args, std::index_sequence_for<u64>{})));
  // An owned pool belongs to no model, so rollback gets nullptr and truncates the pool directly.
  if (auto* own = std::get_if<Pool>(&self.pool)) return answer(rollback(*own, nullptr, count));
  Live<true> live = QV_PY_TRY(write_live(*std::get<CellRef>(self.pool)));
  return answer(rollback(live.model->constant_pool, live.model, count));
}

// A snapshot: the entry objects share a copy of the slots, not the live pool.
constexpr auto raw_constant_pool = [](const Pool& pool) -> Result<Owned> {
  return raw::constant_pool_to_list(pool.slots());
};

}  // namespace

// Each method is a pool_call instance; several Python names share one operation: add_float and
// add_float_bits, add_field_ref and add_fieldref, add_method_ref and add_methodref, and count and
// checkpoint.
void PyConstantPoolBuilder::define(ClassBuilder<PyConstantPoolBuilder>& c) {
  // The constructor always makes an owned empty pool; only objects made elsewhere refer to a
  // model's cell.
  c.constructor<"ConstantPoolBuilder()",
                [](const Arguments&) { return PyConstantPoolBuilder{Pool{}}; }>()
      .method<"add_utf8($self, value)", &pool_call<true, add_text<&Pool::add_utf8>, str>>()
      .method<"add_class($self, name)", &pool_call<true, add_text<&Pool::add_class>, str>>()
      .method<"add_string($self, value)", &pool_call<true, add_text<&Pool::add_string>, str>>()
      .method<"add_integer($self, value)", &pool_call<true, add_one<cp::Integer>, u32>>()
      .method<"add_float($self, raw_bits)", &pool_call<true, add_one<cp::Float>, u32>>()
      .method<"add_float_bits($self, raw_bits)", &pool_call<true, add_one<cp::Float>, u32>>()
      .method<"add_long($self, high, low)", &pool_call<true, add_two<cp::Long>, u32, u32>>()
      .method<"add_double($self, high, low)", &pool_call<true, add_two<cp::Double>, u32, u32>>()
      .method<"add_double_bits($self, raw_bits)", &pool_call<true, add_double_bits, u64>>()
      .method<"add_field_ref($self, owner, name, descriptor)",
              &pool_call<true, add_member<&Pool::add_field_ref>, str, str, str>>()
      .method<"add_fieldref($self, owner, name, descriptor)",
              &pool_call<true, add_member<&Pool::add_field_ref>, str, str, str>>()
      .method<"add_method_ref($self, owner, name, descriptor)",
              &pool_call<true, add_member<&Pool::add_method_ref>, str, str, str>>()
      .method<"add_methodref($self, owner, name, descriptor)",
              &pool_call<true, add_member<&Pool::add_method_ref>, str, str, str>>()
      .method<"add_interface_method_ref($self, owner, name, descriptor)",
              &pool_call<true, add_member<&Pool::add_interface_method_ref>, str, str, str>>()
      .method<"add_interface_methodref($self, owner, name, descriptor)",
              &pool_call<true, add_member<&Pool::add_interface_method_ref>, str, str, str>>()
      .method<"add_method_type($self, descriptor)",
              &pool_call<true, add_text<&Pool::add_method_type>, str>>()
      .method<"add_method_handle($self, reference_kind, reference_index)",
              &pool_call<true, add_method_handle, u8, u16>>()
      .method<"add_invoke_dynamic($self, bootstrap_idx, name, descriptor)",
              &pool_call<true, add_bootstrapped<&Pool::add_invoke_dynamic>, u16, str, str>>()
      .method<"add_dynamic($self, bootstrap_idx, name, descriptor)",
              &pool_call<true, add_bootstrapped<&Pool::add_dynamic>, u16, str, str>>()
      .method<"find_integer($self, value)", &pool_call<false, find_one<cp::Integer>, u32>>()
      .method<"find_float($self, raw_bits)", &pool_call<false, find_one<cp::Float>, u32>>()
      .method<"find_long($self, high, low)", &pool_call<false, find_two<cp::Long>, u32, u32>>()
      .method<"find_double($self, high, low)", &pool_call<false, find_two<cp::Double>, u32, u32>>()
      .method<"find_string($self, value)", &pool_call<false, find_text<&Pool::find_string>, str>>()
      .method<"find_class($self, name)", &pool_call<false, find_text<&Pool::find_class>, str>>()
      .method<"find_method_type($self, descriptor)",
              &pool_call<false, find_text<&Pool::find_method_type>, str>>()
      .method<"find_fieldref($self, owner, name, descriptor)",
              &pool_call<false, find_member<&Pool::find_field_ref>, str, str, str>>()
      .method<"find_methodref($self, owner, name, descriptor)",
              &pool_call<false, find_member<&Pool::find_method_ref>, str, str, str>>()
      .method<"find_interface_methodref($self, owner, name, descriptor)",
              &pool_call<false, find_member<&Pool::find_interface_method_ref>, str, str, str>>()
      .method<"find_method_handle($self, reference_kind, reference_index)",
              &pool_call<false, find_method_handle, u8, u16>>()
      .method<"find_dynamic($self, bootstrap_method_attr_index, name, descriptor)",
              &pool_call<false, find_dynamic, u16, str, str>>()
      .method<"resolve_utf8($self, index)", &pool_call<false, resolve_utf8, u16>>()
      .method<"resolve_class_name($self, index)", &pool_call<false, resolve_class_name, u16>>()
      .method<"count($self)", &pool_call<false, slot_count>>()
      .method<"len($self)", &pool_call<false, entry_count>>()
      .method<"checkpoint($self)", &pool_call<false, slot_count>>()
      .method<"rollback($self, checkpoint)", &rollback_call>()
      .method<"raw_constant_pool($self)", &pool_call<false, raw_constant_pool>>();
}

}  // namespace quorvane::py::model
