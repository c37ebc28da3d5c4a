// The class reader: header, constant pool, members, and the envelope of class, field and method
// attributes. Attribute payloads are read in reader_attributes.cpp.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/reader.hpp"

namespace quorvane::engine {

namespace {

using raw::ConstantPoolEntry;
namespace cp = raw::cp;

// The first u4 of the input must equal this value; on a mismatch the error is placed at offset 0
// and carries both the value found and this one.
constexpr std::uint32_t kMagic = 0xCAFEBABE;

// Majors 45 to 55 pass with any minor, and majors 56 to 69 pass only with minor 0 or 0xFFFF. For
// example, 55.7 passes, 61.0xFFFF passes, 61.3 fails, and 70.0 fails.
bool version_accepted(std::uint16_t major, std::uint16_t minor) {
  if (major >= 45 && major <= 55) return true;
  return major >= 56 && major <= 69 && (minor == 0 || minor == 0xFFFF);
}

// Room for the items under a count read from the input, capped by what the remaining bytes
// can hold, so a forged count reserves nothing it cannot fill.
template <class T>
void reserve_for(std::vector<T>& items, std::size_t count, const ByteReader& r,
                 std::size_t min_item_size) {
  // This caps the reservation at remaining bytes divided by the smallest item size, which must not
  // be zero. A count of 65535 with 10 bytes left and 2-byte items reserves 5 items, and the loop
  // then fails on its own short read.
  items.reserve(std::min(count, r.remaining() / min_item_size));
}

}  // namespace

Result<raw::ClassFile> read_class(Bytes input) { return ClassReader(input).read_class(); }

// The input is consumed in file order, so the reader can be used once only.
Result<raw::ClassFile> ClassReader::read_class() && {
  raw::ClassFile out;
  const std::uint32_t magic = QV_TRY(in_.read_u4());
  if (magic != kMagic) return fail_numeric(EngineErrorKind::InvalidMagic, 0, magic, kMagic);
  out.magic = magic;
  out.minor_version = QV_TRY(in_.read_u2());
  out.major_version = QV_TRY(in_.read_u2());
  if (!version_accepted(out.major_version, out.minor_version)) {
    return fail_numeric(EngineErrorKind::InvalidVersion, 4, out.major_version,
                        out.minor_version);
  }
  // The pool must be filled before any attribute is read, because attribute_name resolves every
  // attribute name through pool_.
  QV_TRY(read_constant_pool());
  out.access_flags = QV_TRY(in_.read_u2());
  out.this_class = QV_TRY(in_.read_u2());
  out.super_class = QV_TRY(in_.read_u2());

  const std::uint16_t interface_count = QV_TRY(in_.read_u2());
  // Each interface is one u2 index, so 2 bytes is the smallest item size.
  reserve_for(out.interfaces, interface_count, in_, 2);
  for (std::size_t i = 0; i < interface_count; ++i) out.interfaces.push_back(QV_TRY(in_.read_u2()));

  out.fields = QV_TRY(read_members<raw::FieldInfo>());
  out.methods = QV_TRY(read_members<raw::MethodInfo>());
  out.attributes = QV_TRY(read_attributes());
  // The pool is moved out only after every attribute has been read. Moving it earlier would take
  // it from under the name lookups that the member and class attributes still make.
  out.constant_pool = std::move(pool_);
  return out;
}

// A count of N fills slots 1 to N-1 only. Slot 0 and the slot after each Long or Double stay
// empty, which is how attribute_name tells them from real entries.
Result<void> ClassReader::read_constant_pool() {
  const std::uint16_t count = QV_TRY(in_.read_u2());
  // The error offset is 10, just past the count that follows magic and version.
  if (count == 0) return invalid_attribute(10, "constant_pool_count must be at least 1");
  // resize leaves every slot empty until a tag fills it.
  pool_.resize(count);
  for (std::size_t i = 1; i < count; ++i) {
    // The tag's position is kept so that an unknown tag is reported at its own byte rather than
    // past it.
    const std::size_t tag_at = in_.position();
    const std::uint8_t tag = QV_TRY(in_.read_u1());
    auto& slot = pool_[i];
    switch (tag) {
      case 1: {
        const std::uint16_t length = QV_TRY(in_.read_u2());
        // The bytes are copied as stored and are not decoded here. A length longer than the
        // remaining input fails the read.
        const Bytes text = QV_TRY(in_.read_bytes(length));
        slot.emplace(cp::Utf8{ByteVector(text.begin(), text.end())});
        break;
      }
      case 3:
        slot.emplace(cp::Integer{QV_TRY(in_.read_u4())});
        break;
      case 4:
        slot.emplace(cp::Float{QV_TRY(in_.read_u4())});
        break;
      case 5:
      case 6: {
        const std::uint32_t high = QV_TRY(in_.read_u4());
        const std::uint32_t low = QV_TRY(in_.read_u4());
        if (tag == 5) slot.emplace(cp::Long{high, low});
        else slot.emplace(cp::Double{high, low});
        // Together with the loop's own step, this puts the next entry two slots further on. A Long
        // at slot 5 makes the next entry slot 7, and a Long in the last slot simply ends the loop.
        ++i;  // the next slot stays empty
        break;
      }
      case 7:
        slot.emplace(cp::Class{QV_TRY(in_.read_u2())});
        break;
      case 8:
        slot.emplace(cp::String{QV_TRY(in_.read_u2())});
        break;
      case 9:
      case 10:
      case 11:
      case 12:
      case 17:
      case 18: {
        const std::uint16_t a = QV_TRY(in_.read_u2());
        const std::uint16_t b = QV_TRY(in_.read_u2());
        switch (tag) {
          case 9: slot.emplace(cp::Fieldref{a, b}); break;
          case 10: slot.emplace(cp::Methodref{a, b}); break;
          case 11: slot.emplace(cp::InterfaceMethodref{a, b}); break;
          case 12: slot.emplace(cp::NameAndType{a, b}); break;
          case 17: slot.emplace(cp::Dynamic{a, b}); break;
          default: slot.emplace(cp::InvokeDynamic{a, b}); break;
        }
        break;
      }
      case 15: {
        const std::uint8_t kind = QV_TRY(in_.read_u1());
        // The error is reported just past the kind byte, and the reference index is not read.
        if (kind < 1 || kind > 9) {
          return invalid_attribute(
              in_.position(), fmt::format("MethodHandle reference_kind {} must be in range 1-9", kind));
        }
        slot.emplace(cp::MethodHandle{kind, QV_TRY(in_.read_u2())});
        break;
      }
      case 16:
        slot.emplace(cp::MethodType{QV_TRY(in_.read_u2())});
        break;
      case 19:
        slot.emplace(cp::Module{QV_TRY(in_.read_u2())});
        break;
      case 20:
        slot.emplace(cp::Package{QV_TRY(in_.read_u2())});
        break;
      default:
        return fail_numeric(EngineErrorKind::InvalidConstantPoolTag, tag_at, tag);
    }
  }
  return {};
}

template <class Member>
Result<std::vector<Member>> ClassReader::read_members() {
  // A member takes at least 8 bytes: access flags, name, descriptor and attribute count.
  const std::uint16_t count = QV_TRY(in_.read_u2());
  std::vector<Member> members;
  reserve_for(members, count, in_, 8);
  for (std::size_t i = 0; i < count; ++i) {
    Member& m = members.emplace_back();
    m.access_flags = QV_TRY(in_.read_u2());
    m.name_index = QV_TRY(in_.read_u2());
    m.descriptor_index = QV_TRY(in_.read_u2());
    // Each member's attributes go through the same envelope reader as the class attributes, at
    // depth 0.
    m.attributes = QV_TRY(read_attributes());
  }
  return members;
}

Result<std::vector<raw::AttributeInfo>> ClassReader::read_attributes() {
  const std::uint16_t count = QV_TRY(in_.read_u2());
  std::vector<raw::AttributeInfo> attributes;
  // Six bytes is the smallest envelope: a u2 name index and a u4 length with an empty payload.
  reserve_for(attributes, count, in_, 6);
  for (std::size_t i = 0; i < count; ++i) attributes.push_back(QV_TRY(read_attribute()));
  return attributes;
}

Result<raw::AttributeInfo> ClassReader::read_attribute() {
  const std::uint16_t name_index = QV_TRY(in_.read_u2());
  const std::uint32_t length = QV_TRY(in_.read_u4());
  // The whole payload is taken before the name is checked, so a truncated payload fails as a short
  // read even when its name slot is bad.
  const Bytes payload = QV_TRY(in_.read_bytes(length));
  // The position just past the payload is the offset at which every error about this attribute is
  // reported.
  const std::size_t end = in_.position();
  // scratch owns decoded name text, which the name can refer to, so it must live until parsing is
  // done.
  std::string scratch;
  const std::string_view name = QV_TRY(attribute_name(name_index, end, scratch));
  return parse_attribute_payload(name_index, length, name, payload, end, 0);
}

}  // namespace quorvane::engine
