/*
 * Implements verification types and the frame operations over them: payload-backed construction,
 * equality, debug text, stack and local updates, the join at control-flow merges, and the mapping
 * from field descriptors and array opcodes to types. A merge goes merge_vtypes, then
 * join_object_names for two Objects, then join_class_names, which consults the resolver's
 * common_superclass when one is given. Stack and locals count slots, and push_in_place and
 * set_local_in_place keep the rule that each Long or Double is followed by a Top.
 */
#include "engine/analysis/vtype.hpp"

#include <algorithm>
#include <variant>

#include "engine/analysis/hierarchy.hpp"

namespace quorvane::engine::analysis {

namespace {

// The Object component spelling used when arrays meet below their outermost level, e.g. "[[I" and
// "[[F" join to "[" plus this text.
constexpr std::string_view kObjectComponent = "Ljava/lang/Object;";

char letter_of(BaseType type) {
  switch (type) {
    case BaseType::Boolean:
      return 'Z';
    case BaseType::Byte:
      return 'B';
    case BaseType::Char:
      return 'C';
    case BaseType::Short:
      return 'S';
    case BaseType::Int:
      return 'I';
    case BaseType::Long:
      return 'J';
    case BaseType::Float:
      return 'F';
    case BaseType::Double:
      return 'D';
  }
  // Reached only for a value outside the enumerators, since every enumerator returns inside the
  // switch.
  return 'Z';
}

// A component that is itself a reference: "Lname;" or an array.
bool is_reference_component(std::string_view component) {
  // An empty component means that side had no text left after the shared '[' levels, so it is not
  // a reference.
  if (component.empty()) return false;
  // The shared-level loop stops as soon as either side lacks a '[', so a component still starting
  // with '[' belongs to the deeper array and counts as a reference.
  if (component.front() == '[') return true;
  return component.size() >= 2 && component.front() == 'L' && component.back() == ';';
}

// The join of two class names: the common superclass when a resolver can tell, else
// java/lang/Object.
std::string join_class_names(std::string_view left, std::string_view right,
                             const ClassResolver* resolver) {
  // Equal names return at once without asking the resolver.
  if (left == right) return std::string(left);
  if (resolver != nullptr) {
    // A resolver that cannot find a common superclass returns nothing, and the name falls through
    // to java/lang/Object as if there were no resolver.
    if (auto common = common_superclass(*resolver, left, right)) return std::move(*common);
  }
  return std::string(kJavaLangObject);
}

// The kinds that a Null can join with and keep: the join takes the reference-like side.
bool is_reference_like(const VType& v) {
  return v.is(VType::Kind::Object) || v.is(VType::Kind::UninitializedThis) ||
         v.is(VType::Kind::Uninitialized);
}

}  // namespace

std::string join_object_names(std::string_view left, std::string_view right,
                              const ClassResolver* resolver) {
  // Unless both texts are arrays, the two texts go unchanged to the class-name join.
  if (!left.starts_with('[') || !right.starts_with('[')) {
    return join_class_names(left, right, resolver);
  }
  // Counts the '[' levels the two share, e.g. "[[I" and "[[[I" give depth 2 with components "I"
  // and "[I".
  std::size_t depth = 0;
  while (depth < left.size() && depth < right.size() && left[depth] == '[' && right[depth] == '[') {
    ++depth;
  }
  const std::string_view left_component = left.substr(depth);
  const std::string_view right_component = right.substr(depth);
  // A primitive component on either side loses the element type: "[I" with "[F" gives
  // java/lang/Object, and "[[I" with "[[[I" gives "[Ljava/lang/Object;".
  if (!is_reference_component(left_component) || !is_reference_component(right_component)) {
    // Arrays of different primitives (or of a primitive and a reference) meet at Object one
    // level up.
    if (depth == 1) return std::string(kJavaLangObject);
    std::string text(depth - 1, '[');
    text += kObjectComponent;
    return text;
  }
  std::string text(depth, '[');
  // Strips the 'L' and ';' and joins the class names, e.g. "[Ljava/lang/String;" with
  // "[Ljava/lang/Integer;" and no resolver gives "[Ljava/lang/Object;".
  if (left_component.front() == 'L' && right_component.front() == 'L') {
    text += 'L';
    text += join_class_names(left_component.substr(1, left_component.size() - 2),
                             right_component.substr(1, right_component.size() - 2), resolver);
    text += ';';
  } else {
    // An array against a class: Object.
    text += kObjectComponent;
  }
  return text;
}

// The returned name is a view into `array`, so it is only valid while the text it came from is
// alive. Examples: "[Ljava/lang/String;" gives "java/lang/String", "[[I" gives "[I", and "[I" or
// any kind other than Object or Null gives java/lang/Object.
AaloadElement aaload_element(VType::Kind kind, std::string_view array) {
  if (kind == VType::Kind::Null) return {VType::Kind::Null, {}};
  if (kind != VType::Kind::Object) return {VType::Kind::Object, kJavaLangObject};
  if (array.size() >= 2 && array.front() == '[') {
    if (array[1] == 'L' && array.back() == ';' && array.size() >= 3) {
      return {VType::Kind::Object, array.substr(2, array.size() - 3)};
    }
    if (array[1] == '[') return {VType::Kind::Object, array.substr(1)};
  }
  return {VType::Kind::Object, kJavaLangObject};
}

VType VType::object(std::string name) {
  // The payload starts with a reference count of 1, which the returned VType owns and releases on
  // destruction.
  auto* payload = new Payload;
  payload->text = std::move(name);
  return VType(Kind::Object, payload);
}

VType VType::uninitialized(std::string class_name, std::size_t site) {
  auto* payload = new Payload;
  payload->text = std::move(class_name);
  payload->site = site;
  return VType(Kind::Uninitialized, payload);
}

VType VType::return_address(std::vector<std::size_t> nodes) {
  auto* payload = new Payload;
  payload->nodes = std::move(nodes);
  return VType(Kind::ReturnAddress, payload);
}

bool operator==(const VType& a, const VType& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case VType::Kind::Object:
      // Comparing payload pointers first lets copies of one type compare equal without comparing
      // their text.
      return a.payload_ == b.payload_ || a.name() == b.name();
    case VType::Kind::Uninitialized:
      // Two `new` results of one class are different types unless they share the same code-item
      // site.
      return a.site() == b.site() && (a.payload_ == b.payload_ || a.name() == b.name());
    case VType::Kind::ReturnAddress: {
      const auto x = a.return_addresses();
      const auto y = b.return_addresses();
      return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }
    default:
      // The remaining kinds carry no payload, so equal kinds are equal types.
      return true;
  }
}

std::string VType::debug_text() const {
  switch (kind_) {
    case Kind::Top:
      return "Top";
    case Kind::Integer:
      return "Integer";
    case Kind::Float:
      return "Float";
    case Kind::Long:
      return "Long";
    case Kind::Double:
      return "Double";
    case Kind::Null:
      return "Null";
    case Kind::UninitializedThis:
      return "UninitializedThis";
    case Kind::Object:
      return "Object(" + std::string(name()) + ")";
    case Kind::Uninitialized:
      return "Uninitialized(" + std::string(name()) + ", " + std::to_string(site()) + ")";
    case Kind::ReturnAddress: {
      std::string out = "ReturnAddress([";
      bool first = true;
      for (std::size_t node : return_addresses()) {
        if (!first) out += ", ";
        first = false;
        out += std::to_string(node);
      }
      return out + "])";
    }
  }
  // Reached only for a kind outside the enumerators.
  return "?";
}

FrameState FrameState::push(VType value) const {
  // Copies the whole state, stack and locals alike, so each value-form call costs a full copy.
  FrameState out = *this;
  out.push_in_place(std::move(value));
  return out;
}

AnalysisResult<std::pair<FrameState, std::vector<VType>>> FrameState::pop(std::size_t count) const {
  if (count > stack.size()) return stack_underflow(count, stack.size());
  FrameState out = *this;
  // Reverse iterators put the removed slots top first: stack [A, B, C] and pop(2) give removed [C,
  // B] and stack [A]. Popping a Long therefore takes 2, returning its Top before the Long.
  std::vector<VType> removed(out.stack.rbegin(), out.stack.rbegin() + count);
  out.stack.resize(out.stack.size() - count);
  return std::pair{std::move(out), std::move(removed)};
}

AnalysisResult<VType> FrameState::get_local(std::size_t slot) const {
  if (slot >= locals.size()) return invalid_local(slot, kSlotOutOfRange);
  // A Top slot reads as uninitialised, and this includes the second half of a long or double.
  if (locals[slot].is(VType::Kind::Top)) return invalid_local(slot, kSlotNotInitialized);
  return locals[slot];
}

FrameState FrameState::set_local(std::size_t slot, VType value) const {
  FrameState out = *this;
  out.set_local_in_place(slot, std::move(value));
  return out;
}

void FrameState::push_in_place(VType value) {
  // Whether the value is wide must be read before it is moved into the stack.
  const bool wide = value.is_wide();
  stack.push_back(std::move(value));
  if (wide) stack.emplace_back();
}

AnalysisResult<void> FrameState::pop_in_place(std::size_t count) {
  // The check comes before the resize, so an underflow leaves the stack untouched.
  if (count > stack.size()) return stack_underflow(count, stack.size());
  stack.resize(stack.size() - count);
  return {};
}

void FrameState::set_local_in_place(std::size_t slot, VType value) {
  const std::size_t width = value.is_wide() ? 2 : 1;
  // Growing fills the new slots with default VTypes, which are Top, e.g. 2 locals and a Long
  // stored at slot 3 give 5 locals with slot 2 Top.
  if (locals.size() < slot + width) locals.resize(slot + width);
  // Overwriting the second half of a long or double leaves its first half unusable.
  if (slot > 0 && locals[slot - 1].is_wide()) locals[slot - 1] = VType::top();
  locals[slot] = std::move(value);
  if (width == 2) locals[slot + 1] = VType::top();
}

// Equal values return the existing one. Different primitive kinds, Uninitialized values from
// different sites, and any pair not handled below give Top.
VType merge_vtypes(const VType& existing, const VType& incoming, const ClassResolver* resolver) {
  using Kind = VType::Kind;
  if (existing == incoming) return existing;
  if (existing.is(Kind::ReturnAddress) && incoming.is(Kind::ReturnAddress)) {
    // ReturnAddress sets join as a sorted union without duplicates, e.g. [2, 5] with [3, 5] gives
    // [2, 3, 5].
    std::vector<std::size_t> nodes(existing.return_addresses().begin(),
                                   existing.return_addresses().end());
    nodes.insert(nodes.end(), incoming.return_addresses().begin(),
                 incoming.return_addresses().end());
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    return VType::return_address(std::move(nodes));
  }
  if (existing.is(Kind::Null)) {
    // Null joined with a reference-like value yields that value, even an uninitialised one, and
    // Null joined with a primitive yields Top.
    return incoming.is(Kind::Null) || is_reference_like(incoming) ? incoming : VType::top();
  }
  if (incoming.is(Kind::Null)) return is_reference_like(existing) ? existing : VType::top();
  if (existing.is(Kind::Object) && incoming.is(Kind::Object)) {
    return VType::object(join_object_names(existing.name(), incoming.name(), resolver));
  }
  return VType::top();
}

// Writes one '[' per dimension, then the base letter or "L" name ";".
std::string descriptor_component(const FieldDescriptor& descriptor) {
  std::string text(descriptor.dimensions, '[');
  if (const auto* base = std::get_if<BaseType>(&descriptor.element)) {
    text += letter_of(*base);
  } else {
    text += 'L';
    text += std::get<std::string>(descriptor.element);
    text += ';';
  }
  return text;
}

VType::Kind primitive_kind(BaseType type) {
  switch (type) {
    case BaseType::Long:
      return VType::Kind::Long;
    case BaseType::Float:
      return VType::Kind::Float;
    case BaseType::Double:
      return VType::Kind::Double;
    // Boolean, Byte, Char, Short and Int all map to Integer.
    default:
      return VType::Kind::Integer;
  }
}

VType vtype_from_descriptor(const FieldDescriptor& descriptor) {
  // Arrays of any element, primitive ones included, become an Object whose name is the full
  // descriptor text.
  if (descriptor.is_array()) return VType::object(descriptor_component(descriptor));
  if (const auto* name = std::get_if<std::string>(&descriptor.element)) {
    return VType::object(*name);
  }
  switch (primitive_kind(std::get<BaseType>(descriptor.element))) {
    case VType::Kind::Long:
      return VType::long_();
    case VType::Kind::Float:
      return VType::float_();
    case VType::Kind::Double:
      return VType::double_();
    default:
      return VType::integer();
  }
}

// Clears `out` first, so a caller can reuse one buffer across calls. For example,
// "java/lang/String" becomes "[Ljava/lang/String;" and "[I" becomes "[[I".
void spell_array_of(std::string_view element, std::string& out) {
  out.clear();
  out.push_back('[');
  const bool array = element.starts_with('[');
  if (!array) out.push_back('L');
  out.append(element.data(), element.size());
  if (!array) out.push_back(';');
}

std::string_view newarray_descriptor(std::uint8_t atype) {
  switch (atype) {
    case 5:
      return "[C";
    case 6:
      return "[F";
    case 7:
      return "[D";
    case 8:
      return "[B";
    case 9:
      return "[S";
    case 10:
      return "[I";
    case 11:
      return "[J";
    // Any atype without its own case falls here.
    default:
      return "[Z";
  }
}

VType aaload_type(const VType& array) {
  const AaloadElement element = aaload_element(array.kind(), array.name());
  // The element name views the array's payload, so it is copied into a new Object rather than kept
  // as a view.
  return element.kind == VType::Kind::Null ? VType::null()
                                           : VType::object(std::string(element.name));
}

}  // namespace quorvane::engine::analysis
