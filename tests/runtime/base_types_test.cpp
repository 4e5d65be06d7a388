// Every base type of the interface's list through the debugger, on the base-type test application:
// its size in a trace block, a force in each class, and the write-through reaching its location.
// The runtime is started on the manual clock and the test publishes by hand, so every block holds
// exactly the selection made just before it.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "orlinta/interface.h"
#include "tests/apps/basetypes/program0.h"
#include "tests/runtime/debug_session.h"

// Failure messages name the base type instead of dumping the record's bytes.
namespace orlinta {
void PrintTo(const BaseTypeInfo& base, std::ostream* out) {
  *out << base.name << " (code " << base.code << ", " << base.size << " bytes)";
}
}  // namespace orlinta

namespace {
using orl_test::DebugSession;
using orl_test::TraceBlock;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kForced = 0x02;
constexpr uint8_t kStringLength = 5;

// A value of the base type that differs from zero in every byte; a string has a length byte of
// kStringLength and all 126 character bytes filled, so that a copy of fewer than 127 bytes shows.
Bytes pattern(const orlinta::BaseTypeInfo& base, uint8_t seed) {
  Bytes value(base.size);
  for (uint32_t i = 0; i < base.size; ++i) value[i] = static_cast<uint8_t>(seed + 1 + 3 * i);
  if (base.code == orlinta::BASE_STRING) value[0] = kStringLength;
  return value;
}

// What a block carries of a value: the fixed sizes whole, a string its length byte and that many
// characters.
Bytes traced(const orlinta::BaseTypeInfo& base, const Bytes& value) {
  if (base.code != orlinta::BASE_STRING) return value;
  return Bytes(value.begin(), value.begin() + 1 + value[0]);
}

Bytes bytes_at(const uint8_t* at, uint32_t size) { return Bytes(at, at + size); }

class BaseTypes : public ::testing::TestWithParam<orlinta::BaseTypeInfo> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s.ready());
    p = s.lib().var<PROGRAM0>("RES0__INSTANCE0");
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(s.start(/*manual_clock=*/true));
  }

  uint32_t row(BaseTypeRow kind) const { return debug_index(GetParam().code, kind); }

  DebugSession s{"basetypes"};
  PROGRAM0* p = nullptr;
};

TEST_P(BaseTypes, TracedInItsSizeForcedInEveryClassAndWrittenThrough) {
  const orlinta::BaseTypeInfo& base = GetParam();
  const uint32_t code = base.code;
  const uint32_t n = base.size;
  const Bytes value_force = pattern(base, 0x10);
  const Bytes reference_force = pattern(base, 0x40);
  const Bytes write_through_force = pattern(base, 0x70);
  const Bytes zeros(n, 0);

  s.select({{row(VALUE_ROW), value_force},
            {row(REFERENCE_ROW), reference_force},
            {row(WRITE_THROUGH_ROW), write_through_force},
            {row(REFERENCE_AT_ROW)},
            {row(WRITE_THROUGH_AT_ROW)}});

  // Value class: the value in the cell, the flag right behind it.
  EXPECT_EQ(bytes_at(p->value[code].bytes, n), value_force);
  EXPECT_EQ(p->value[code].bytes[n], kForced);
  // Reference classes: the cell turned to a copy, flagged; the locations not written yet.
  for (const AnyReferenceCell* cell : {&p->reference[code], &p->write_through[code]}) {
    EXPECT_EQ(cell->flags, kForced);
    EXPECT_NE(cell->value, p->reference_at[code].bytes);
    EXPECT_NE(cell->value, p->write_through_at[code].bytes);
  }
  EXPECT_EQ(bytes_at(p->reference[code].value, n), reference_force);
  EXPECT_EQ(bytes_at(p->write_through[code].value, n), write_through_force);
  EXPECT_EQ(bytes_at(p->write_through_at[code].bytes, n), zeros) << "registration writes nothing";

  s.publish();
  std::optional<TraceBlock> block = s.next_block();
  ASSERT_TRUE(block.has_value());
  ASSERT_EQ(block->result, 0);

  // The block: each traced value in its size, in registration order; the write-through location
  // already carries the forced value, the reference location does not.
  Bytes expected;
  for (const Bytes* v :
       {&value_force, &reference_force, &write_through_force, &zeros, &write_through_force}) {
    Bytes part = traced(base, *v);
    expected.insert(expected.end(), part.begin(), part.end());
  }
  EXPECT_EQ(block->bytes, expected);
  EXPECT_EQ(bytes_at(p->write_through_at[code].bytes, n), write_through_force)
      << "the write-through reaches its location, all " << n << " bytes";
  EXPECT_EQ(p->write_through_at[code].bytes[n], 0) << "and nothing behind it";
  EXPECT_EQ(bytes_at(p->reference_at[code].bytes, n), zeros)
      << "a reference is not written through";
  s.free_block();

  // The reset unflags every class and gives the reference cells their own pointers back.
  s.suspend(0);
  s.reset();
  s.resume();
  EXPECT_EQ(p->value[code].bytes[n], 0);
  EXPECT_EQ(bytes_at(p->value[code].bytes, n), value_force) << "a value stays until assigned";
  EXPECT_EQ(p->reference[code].flags, 0);
  EXPECT_EQ(p->write_through[code].flags, 0);
  EXPECT_EQ(p->reference[code].value, p->reference_at[code].bytes);
  EXPECT_EQ(p->write_through[code].value, p->write_through_at[code].bytes);
}

INSTANTIATE_TEST_SUITE_P(EveryCode, BaseTypes, ::testing::ValuesIn(orlinta::kBaseTypes),
                         [](const auto& info) {
                           return std::to_string(info.param.code) + "_" + info.param.name;
                         });
}  // namespace
