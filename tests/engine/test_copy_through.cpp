// Copy-through: lowering that keeps an unchanged body's code array writes the bytes that
// encoding the body's items again writes, for every class of java.base and every javac
// fixture, with frames carried or recomputed; a body whose list was written, or whose class's
// pool no longer answers the indexes it was read with, is encoded again. Member and class names
// answered from the slots they were read from give what adding them gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/classfile/writer.hpp"
#include "engine/lower/copy_through.hpp"
#include "engine/lower/lower.hpp"
#include "engine/model/model.hpp"
#include "tests/support/corpus.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::model;
using quorvane::test::ClassFileBytes;

namespace {

// The class lowered in `mode` and written, or the error text; with the number of bodies
// copied through on the way.
struct Written {
  std::string bytes_or_error;
  std::uint64_t copied = 0;
};

Written write(const ClassModel& model, FrameComputationMode mode, bool copy) {
  const std::uint64_t before = lower::copied_bodies();
  const auto lowered =
      lower::lower_class_tree(model, DebugInfoPolicy::Preserve, mode, nullptr,
                              copy ? lower::CopyThrough::Allowed : lower::CopyThrough::Off);
  Written out{"", lower::copied_bodies() - before};
  if (!lowered) {
    out.bytes_or_error = "error: " + lowered.error().text();
    return out;
  }
  const auto bytes = classfile::write_class(*lowered);
  out.bytes_or_error =
      bytes ? std::string(bytes->begin(), bytes->end()) : "error: " + bytes.error().text();
  return out;
}

std::size_t bodies_of(const ClassModel& model) {
  std::size_t n = 0;
  for (const MethodModel& method : model.methods) n += method.code ? 1 : 0;
  return n;
}

// Every class lowered with and without copy-through, in each frame mode: the first whose bytes
// differ, and how many bodies were copied of how many.
void expect_both_roads_agree(const std::vector<ClassFileBytes>& classes) {
  for (const FrameComputationMode mode :
       {FrameComputationMode::Preserve, FrameComputationMode::Recompute}) {
    std::size_t bodies = 0;
    std::uint64_t copied = 0;
    for (const ClassFileBytes& cls : classes) {
      const auto model = ClassModel::from_bytes(cls.bytes);
      if (!model) continue;  // texts that do not decode: nothing to lower
      const Written kept = write(*model, mode, true);
      const Written encoded = write(*model, mode, false);
      ASSERT_EQ(encoded.copied, 0u) << cls.name;
      ASSERT_TRUE(kept.bytes_or_error == encoded.bytes_or_error)
          << cls.name << " " << text_of(mode);
      bodies += bodies_of(*model);
      copied += kept.copied;
    }
    std::printf("%s: %zu classes, %llu of %zu bodies copied through\n",
                std::string(text_of(mode)).c_str(), classes.size(),
                static_cast<unsigned long long>(copied), bodies);
    // javac writes nearly every body in the forms lowering picks.
    EXPECT_GT(copied, bodies / 2) << text_of(mode);
  }
}

TEST(CopyThrough, JavaBaseWritesWhatEncodingWrites) {
  QV_REQUIRE_JDK();
  expect_both_roads_agree(quorvane::test::java_base_classes());
}

TEST(CopyThrough, FixturesWriteWhatEncodingWrites) {
  QV_REQUIRE_JDK();
  expect_both_roads_agree(quorvane::test::fixture_classes());
}

// Changes after lifting that leave a body nothing to copy from: each row is lowered both ways,
// which must agree, and copies the bodies it says.
TEST(CopyThrough, ChangedBodiesAndPoolsAreEncodedAgain) {
  QV_REQUIRE_JDK();
  const auto fixture = quorvane::test::fixture_class("code/17/fixtures/Switches");
  ASSERT_TRUE(fixture);
  const auto lifted = ClassModel::from_bytes(fixture->bytes);
  ASSERT_TRUE(lifted) << lifted.error().text();
  const std::size_t bodies = bodies_of(*lifted);
  ASSERT_GT(bodies, 2u);
  // Bodies that name no pool entry depend on no pool.
  std::size_t poolless = 0;
  for (const MethodModel& method : lifted->methods) {
    if (!method.code) continue;
    bool names_pool = false;
    for (const CodeItem& item : method.code->instructions) {
      names_pool |= !item.is_label() && !std::holds_alternative<item::Raw>(item) &&
                    !std::holds_alternative<item::Var>(item) &&
                    !std::holds_alternative<item::IInc>(item) &&
                    !std::holds_alternative<item::Branch>(item) &&
                    !std::holds_alternative<item::LookupSwitch>(item) &&
                    !std::holds_alternative<item::TableSwitch>(item);
    }
    poolless += names_pool ? 0 : 1;
  }
  ASSERT_GT(poolless, 0u);
  ASSERT_LT(poolless, bodies);

  struct Case {
    const char* name;
    std::function<void(ClassModel&)> change;
    FrameComputationMode mode;
    std::size_t copied;
  };
  const auto each_body = [](const std::function<void(CodeModel&)>& f) {
    return [f](ClassModel& model) {
      for (MethodModel& method : model.methods) {
        if (method.code) f(*method.code);
      }
    };
  };
  const std::vector<Case> cases = {
      {"unchanged", [](ClassModel&) {}, FrameComputationMode::Preserve, bodies},
      {"every list written back equal", each_body([](CodeModel& code) {
         code.instructions =
             std::vector<CodeItem>(code.instructions.begin(), code.instructions.end());
       }),
       FrameComputationMode::Preserve, 0},
      {"every list edited", each_body([](CodeModel& code) {
         code.instructions.push_back(item::Raw{raw::insn::Simple{0x00, 0}});
       }),
       FrameComputationMode::Preserve, 0},
      {"pool rebuilt from its own slots",
       [](ClassModel& model) {
         model.constant_pool = ConstantPoolBuilder::from_pool(model.constant_pool.slots());
       },
       FrameComputationMode::Preserve, 0},
      // Without the attributes the class carries, which would name slots no longer held.
      {"pool cut below every index the bodies read",
       [](ClassModel& model) {
         ASSERT_TRUE(model.constant_pool.truncate(1));
         model.attributes.clear();
         for (FieldModel& field : model.fields) field.attributes.clear();
         for (MethodModel& method : model.methods) {
           method.attributes.clear();
           if (method.code) method.code->attributes.clear();
         }
       },
       FrameComputationMode::Preserve, poolless},
      {"bodies given to the same class lifted again",
       [&](ClassModel& model) {
         ClassModel again = *ClassModel::from_bytes(fixture->bytes);
         again.methods = model.methods;
         model = std::move(again);
       },
       FrameComputationMode::Preserve, 0},
      {"frames recomputed", [](ClassModel&) {}, FrameComputationMode::Recompute, bodies},
      // Every body throwing first, lowered and lifted again: unchanged, with code no path
      // reaches, which becomes nops and athrow in the copied array.
      {"frames recomputed over code no path reaches",
       [&](ClassModel& model) {
         each_body([](CodeModel& code) {
           code.instructions.insert(
               code.instructions.begin(),
               {item::Raw{raw::insn::Simple{0x01, 0}}, item::Raw{raw::insn::Simple{0xbf, 0}}});
         })(model);
         const auto bytes = lower::lower_class_bytes(model, DebugInfoPolicy::Preserve,
                                                     FrameComputationMode::Recompute);
         ASSERT_TRUE(bytes) << bytes.error().text();
         model = *ClassModel::from_bytes(*bytes);
       },
       FrameComputationMode::Recompute, bodies},
  };
  for (const Case& c : cases) {
    ClassModel model = *lifted;
    c.change(model);
    const Written kept = write(model, c.mode, true);
    const Written encoded = write(model, c.mode, false);
    EXPECT_TRUE(kept.bytes_or_error == encoded.bytes_or_error) << c.name;
    EXPECT_EQ(kept.copied, c.copied) << c.name;
  }
}

// The model with no record of the slots its names were read from: every name is added.
ClassModel without_read_slots(ClassModel model) {
  model.read_slots = {};
  for (FieldModel& field : model.fields) field.read_slots = {};
  for (MethodModel& method : model.methods) method.read_slots = {};
  return model;
}

// Names answered from the slots they were read from give what adding them gives, whatever
// happened to the names or the pool since: each row is lowered with and without read slots.
TEST(CopyThrough, ReadSlotsAnswerWhatAddsAnswer) {
  QV_REQUIRE_JDK();
  const auto handlers = quorvane::test::fixture_class("code/17/fixtures/Handlers");
  const auto surrogates = quorvane::test::fixture_class("text/fixtures/Surrogates");
  ASSERT_TRUE(handlers && surrogates);
  const auto lifted = ClassModel::from_bytes(handlers->bytes);
  const auto other = ClassModel::from_bytes(surrogates->bytes);
  ASSERT_TRUE(lifted && other);
  ASSERT_FALSE(lifted->fields.empty());

  struct Case {
    const char* name;
    std::function<void(ClassModel&)> change;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](ClassModel&) {}},
      {"members renamed",
       [](ClassModel& model) {
         for (FieldModel& field : model.fields) field.name += "2";
         for (MethodModel& method : model.methods) method.descriptor = "()V";
       }},
      {"class and super class renamed",
       [](ClassModel& model) {
         model.name += "2";
         model.super_name = "java/lang/Thread";
       }},
      {"names swapped with texts of the same pool",
       [](ClassModel& model) {
         std::swap(model.fields.front().name, model.fields.front().descriptor);
         std::swap(model.name, *model.super_name);
       }},
      {"members of another class",
       [&](ClassModel& model) {
         model.fields = other->fields;
         model.methods = other->methods;
       }},
      {"members given to another class",
       [&](ClassModel& model) {
         ClassModel host = *other;
         host.fields = model.fields;
         host.methods = model.methods;
         model = std::move(host);
       }},
      {"pool cut", [](ClassModel& model) { ASSERT_TRUE(model.constant_pool.truncate(1)); }},
      {"pool rebuilt from its own slots",
       [](ClassModel& model) {
         model.constant_pool = ConstantPoolBuilder::from_pool(model.constant_pool.slots());
       }},
  };
  for (const Case& c : cases) {
    ClassModel model = *lifted;
    c.change(model);
    for (const FrameComputationMode mode :
         {FrameComputationMode::Preserve, FrameComputationMode::Recompute}) {
      const Written hinted = write(model, mode, true);
      const Written added = write(without_read_slots(model), mode, true);
      EXPECT_TRUE(hinted.bytes_or_error == added.bytes_or_error) << c.name;
      const auto bytes = lower::lower_class_bytes(model, DebugInfoPolicy::Preserve, mode);
      const std::string direct =
          bytes ? std::string(bytes->begin(), bytes->end()) : "error: " + bytes.error().text();
      EXPECT_TRUE(direct == added.bytes_or_error) << c.name;
    }
  }
}

}  // namespace

// A model lifted from bytes keeps its texts and code arrays in those bytes: the model, and
// bodies copied out of it alone, outlive the buffer they were lifted from and lower as a model
// lifted from bytes still held does (labels differ between liftings, so the bytes are compared).
TEST(CopyThrough, LiftedModelsOutliveTheirInput) {
  QV_REQUIRE_JDK();
  for (const ClassFileBytes& cls : quorvane::test::fixture_classes()) {
    const auto held = ClassModel::from_bytes(cls.bytes);
    if (!held) continue;
    std::optional<ClassModel> model;
    std::vector<CodeModel> bodies;
    {
      auto buffer = std::make_unique<ByteVector>(cls.bytes);
      auto lifted = ClassModel::from_bytes(*buffer);
      ASSERT_TRUE(lifted) << cls.name;
      buffer.reset();
      for (const MethodModel& method : lifted->methods) {
        if (method.code) bodies.push_back(*method.code);
      }
      model = std::move(*lifted);
    }
    const Written expected = write(*held, FrameComputationMode::Preserve, true);
    const Written kept = write(*model, FrameComputationMode::Preserve, true);
    EXPECT_EQ(kept.copied, expected.copied) << cls.name;
    EXPECT_TRUE(kept.bytes_or_error == expected.bytes_or_error) << cls.name;
    model.reset();
    ClassModel rebuilt = *held;
    std::size_t body = 0;
    for (MethodModel& method : rebuilt.methods) {
      if (method.code) method.code = bodies[body++];
    }
    EXPECT_TRUE(write(rebuilt, FrameComputationMode::Preserve, true).bytes_or_error ==
                expected.bytes_or_error)
        << cls.name;
  }
}
