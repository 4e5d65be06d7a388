// Trace and force registration on the debugger test application, without a running cycle: result
// codes and their order, the limits of the three buffers, the cell writes of each class and size,
// and the reset that puts every cell back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/apps/debugclasses/program0.h"
#include "tests/runtime/debug_session.h"

namespace {
using orl_test::DebugSession;

// These constants are row indexes of the debugger's table. The values 0 to 14 also index
// cell_offset below, so their order and that array's must change together.
constexpr uint32_t V_BOOL = 0, V_U16 = 1, V_U32 = 2, V_U64 = 3, V_STR = 4;
constexpr uint32_t R_BOOL = 5, R_U16 = 6, R_U32 = 7, R_U64 = 8, R_STR = 9;
constexpr uint32_t W_BOOL = 10, W_U16 = 11, W_U32 = 12, W_U64 = 13, W_STR = 14;
// ROWS is the first index past the table, one more than the last row, 29.
constexpr uint32_t UNHANDLED_60 = 28, UNHANDLED_61 = 29, ROWS = 30;

// GoogleTest builds a new fixture, and with it a new DebugSession, for each test. The runtime is
// not started here, so the tests register directly, without taking the debug section first.
class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s.ready());
    p = s.lib().var<PROGRAM0>("RES0__INSTANCE0");
    trace_list = s.lib().api().trace_list;
    force_buffer = s.lib().api().force_buffer;
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use these
    // pointers without checking them again.
    ASSERT_TRUE(p && trace_list && force_buffer);
    // Tests below compare reference cells with their _AT locations, so this initialisation has to
    // come before any force.
    s.lib().api().config_init__();
  }

  // Consecutive byte values, all different up to n = 256, so a shifted or shortened copy shows up
  // in memcmp. With n = 127 and first = 0x41 the last byte is 0xBF.
  std::vector<uint8_t> pattern(size_t n, uint8_t first) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
  }

  DebugSession s{"debugclasses"};
  PROGRAM0* p = nullptr;
  uint32_t* trace_list = nullptr;
  uint8_t* force_buffer = nullptr;
};

TEST_F(Registration, IndexBeyondTheTableRegistersNothing) {
  uint8_t one = 1;
  // The result is 0 here as well, so it cannot tell an ignored index from a registered one. The
  // flags and the list show the difference: V_U16 landing in trace_list[0] means that these four
  // calls took no entry.
  for (uint32_t idx : {ROWS, 0xFFFFFFFFu}) {
    EXPECT_EQ(s.register_variable(idx), 0);
    EXPECT_EQ(s.register_variable(idx, &one), 0);
  }
  EXPECT_EQ(p->V_BOOL.flags, 0);
  // The same index twice goes into the list twice, right at its start.
  EXPECT_EQ(s.register_variable(V_U16), 0);
  EXPECT_EQ(s.register_variable(V_U16), 0);
  EXPECT_EQ(trace_list[0], V_U16);
  EXPECT_EQ(trace_list[1], V_U16);
}

// Each class in each size: what the force writes where, and what the reset puts back.
struct ClassCase {
  uint32_t idx;
  size_t size;
  // True for a cell that holds a pointer followed by its flags, false for one that holds the value
  // itself followed by its flags.
  bool reference;
};
// Registration already derives from Test, so WithParamInterface is enough; TestWithParam would
// bring in a second Test base.
class ForceEveryClass : public Registration, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(ForceEveryClass, WritesTheValueAndFlagAndResetRestoresTheCell) {
  const ClassCase c = GetParam();
  static const size_t cell_offset[] = {
      offsetof(PROGRAM0, V_BOOL), offsetof(PROGRAM0, V_U16),  offsetof(PROGRAM0, V_U32),
      offsetof(PROGRAM0, V_U64),  offsetof(PROGRAM0, V_STR),  offsetof(PROGRAM0, R_BOOL),
      offsetof(PROGRAM0, R_U16),  offsetof(PROGRAM0, R_U32),  offsetof(PROGRAM0, R_U64),
      offsetof(PROGRAM0, R_STR),  offsetof(PROGRAM0, W_BOOL), offsetof(PROGRAM0, W_U16),
      offsetof(PROGRAM0, W_U32),  offsetof(PROGRAM0, W_U64),  offsetof(PROGRAM0, W_STR)};
  uint8_t* cell = reinterpret_cast<uint8_t*>(p) + cell_offset[c.idx];
  // The flags byte directly follows the pointer or the value: with 8-byte pointers that is offset
  // 8 for R_U16, against offset 2 for V_U16 and 127 for V_STR.
  uint8_t* flags = cell + (c.reference ? sizeof(void*) : c.size);
  *flags = 0xFD;  // every other bit set: the debugger must touch FLAG_FORCED only
  // The location and its bytes are saved before the force, because a reference cell points
  // elsewhere afterwards.
  void* location_before = c.reference ? *reinterpret_cast<void**>(cell) : cell;
  std::vector<uint8_t> location_bytes(static_cast<uint8_t*>(location_before),
                                      static_cast<uint8_t*>(location_before) + c.size);

  std::vector<uint8_t> value = pattern(c.size, 0x41);
  ASSERT_EQ(s.register_variable(c.idx, value.data()), 0);
  // 0xFD has just bit 0x02 clear, so setting the forced flag gives 0xFD | 0x02 = 0xFF. The reset
  // has to clear that one bit again.
  EXPECT_EQ(*flags, 0xFF);
  void* location = c.reference ? *reinterpret_cast<void**>(cell) : cell;
  EXPECT_EQ(memcmp(location, value.data(), c.size), 0);
  if (c.reference) {
    EXPECT_EQ(location, force_buffer) << "the first copy lies at the start of the force buffer";
    EXPECT_EQ(memcmp(location_before, location_bytes.data(), c.size), 0)
        << "registration never writes the designated location";
  }

  s.reset();
  EXPECT_EQ(*flags, 0xFD);
  if (c.reference) {
    EXPECT_EQ(*reinterpret_cast<void**>(cell), location_before);
  } else {
    EXPECT_EQ(memcmp(cell, value.data(), c.size), 0) << "a value-class value stays after reset";
  }
}

INSTANTIATE_TEST_SUITE_P(, ForceEveryClass,
                         ::testing::Values(ClassCase{V_BOOL, 1, false}, ClassCase{V_U16, 2, false},
                                           ClassCase{V_U32, 4, false}, ClassCase{V_U64, 8, false},
                                           ClassCase{V_STR, 127, false}, ClassCase{R_BOOL, 1, true},
                                           ClassCase{R_U16, 2, true}, ClassCase{R_U32, 4, true},
                                           ClassCase{R_U64, 8, true}, ClassCase{R_STR, 127, true},
                                           ClassCase{W_BOOL, 1, true}, ClassCase{W_U16, 2, true},
                                           ClassCase{W_U32, 4, true}, ClassCase{W_U64, 8, true},
                                           ClassCase{W_STR, 127, true}),
                         [](const ::testing::TestParamInfo<ClassCase>& info) {
                           // Gives the names row0 to row14. GoogleTest needs unique names, so an
                           // index may appear once in the list above.
                           return "row" + std::to_string(info.param.idx);
                         });

TEST_F(Registration, CopiesLieBackToBackInForceOrder) {
  uint64_t a = 0x1111111111111111, b = 0x2222222222222222;
  uint8_t flag = 1;
  ASSERT_EQ(s.register_variable(R_U64, &a), 0);
  ASSERT_EQ(s.register_variable(V_BOOL, &flag), 0);  // takes no force-buffer space
  // R_U64 holds bytes 0 to 7 and V_BOOL none, so this copy starts at byte 8.
  ASSERT_EQ(s.register_variable(W_U64, &b), 0);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(p->R_U64.value), force_buffer);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(p->W_U64.value), force_buffer + 8);
}

TEST_F(Registration, TraceListHoldsExactly1024Entries) {
  uint64_t forced = 7;
  ASSERT_EQ(s.register_variable(R_U64, &forced), 0);  // one trace entry and one force
  // One entry exists already, so 1023 more fill the list to 1024. They carry no value, which keeps
  // the force limits out of the result.
  for (int i = 1; i < 1024; ++i) ASSERT_EQ(s.register_variable(V_BOOL), 0) << i;
  EXPECT_EQ(s.register_variable(V_U16), 1);
  // Nothing of the selection survives: the force is undone, the list starts again at its start.
  EXPECT_EQ(p->R_U64.value, &p->R_U64_AT.value);
  EXPECT_EQ(p->R_U64.flags & FLAG_FORCED, 0);
  ASSERT_EQ(s.register_variable(V_U32), 0);
  EXPECT_EQ(trace_list[0], V_U32);
}

// The 257th force fails with 2 whatever its class: the list is checked before the class.
class ForceListLimit : public Registration, public ::testing::WithParamInterface<uint32_t> {};
TEST_P(ForceListLimit, Holds256Forces) {
  uint8_t value = 1;
  // If this row took a force entry, the loop below would already fail at i = 255.
  ASSERT_EQ(s.register_variable(UNHANDLED_61, &value), 0);  // takes no force entry
  // V_BOOL forces need no buffer space, and 257 trace entries stay well below 1024, so neither of
  // the other two limits is met first.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(s.register_variable(V_BOOL, &value), 0) << i;
  // As long as the largest parameter row, a 127-byte string, so a full value can be read for each
  // of them.
  std::vector<uint8_t> big(127, 3);
  EXPECT_EQ(s.register_variable(GetParam(), big.data()), 2);
  EXPECT_EQ(p->V_BOOL.flags & FLAG_FORCED, 0);
  // Undoing a value-class force clears the flag but leaves the forced value in the cell.
  EXPECT_EQ(p->V_BOOL.value, 1);
}
INSTANTIATE_TEST_SUITE_P(, ForceListLimit, ::testing::Values(V_BOOL, R_STR, W_U64, UNHANDLED_60));

TEST_F(Registration, ForceBufferHoldsEightStringsAndNotANinth) {
  std::vector<uint8_t> text = pattern(127, 0);
  // The first byte is the string's length, here the full 126 characters that follow it.
  text[0] = 126;
  // Eight copies of 127 bytes take 1016 bytes, the last one starting at 7 * 127 = 889. A ninth
  // would end at 1143, past the 1024 bytes that the eight-byte test below fills exactly.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(s.register_variable(R_STR, text.data()), 0) << i;
  EXPECT_EQ(reinterpret_cast<uint8_t*>(p->R_STR.value), force_buffer + 7 * 127);
  EXPECT_EQ(s.register_variable(W_STR, text.data()), 3);
  // Eight forces of one cell since the last reset: it points where it pointed before the first.
  EXPECT_EQ(p->R_STR.value, &p->R_STR_AT.value);
  EXPECT_EQ(p->R_STR.flags & FLAG_FORCED, 0);
  EXPECT_EQ(p->W_STR.value, &p->W_STR_AT.value);
}

TEST_F(Registration, EightByteReferencesFillTheBufferExactly) {
  const uint32_t rows[] = {R_U64, W_U64};
  // 128 copies of 8 bytes make 1024. The last one, i = 127, is odd and so goes to W_U64, at 127 *
  // 8 = 1016.
  for (int i = 0; i < 128; ++i) {
    uint64_t value = 1000 + i;
    ASSERT_EQ(s.register_variable(rows[i % 2], &value), 0) << i;
  }
  EXPECT_EQ(reinterpret_cast<uint8_t*>(p->W_U64.value), force_buffer + 1016);
  uint8_t one = 1;
  EXPECT_EQ(s.register_variable(V_BOOL, &one), 0) << "a value-class force needs no buffer";
  // No byte is left, so even a one-byte reference force fails with 3, and the failure also undoes
  // the forces made before it, V_BOOL's included.
  EXPECT_EQ(s.register_variable(W_BOOL, &one), 3);
  EXPECT_EQ(p->R_U64.value, &p->R_U64_AT.value);
  EXPECT_EQ(p->W_U64.value, &p->W_U64_AT.value);
  EXPECT_EQ(p->V_BOOL.flags & FLAG_FORCED, 0);

  // The failure left an empty buffer: the next copy starts at its beginning again.
  uint64_t again = 5;
  ASSERT_EQ(s.register_variable(R_U64, &again), 0);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(p->R_U64.value), force_buffer);
}

TEST_F(Registration, DifferentReferenceCellsAreRestoredExactly) {
  std::vector<void*> before = {p->R_BOOL.value, p->R_U16.value, p->W_U32.value, p->W_STR.value};
  std::vector<uint8_t> value = pattern(127, 1);
  // R_U16 and R_BOOL are forced twice, the second time while they already point into the force
  // buffer. The reset must end on the pointer from before the first force, or these cells would
  // keep pointing at a copy.
  for (uint32_t idx : {R_BOOL, R_U16, W_U32, W_STR, R_U16, R_BOOL}) {
    ASSERT_EQ(s.register_variable(idx, value.data()), 0);
  }
  s.reset();
  std::vector<void*> after = {p->R_BOOL.value, p->R_U16.value, p->W_U32.value, p->W_STR.value};
  EXPECT_EQ(after, before);
}

TEST_F(Registration, UnhandledCodesAreTracedButNeverWritten) {
  uint8_t value = 1;
  // A known start value, so that the zero checks below show that registration set no flag.
  p->UNHANDLED_60.flags = 0;
  p->UNHANDLED_61.flags = 0;
  for (uint32_t idx : {UNHANDLED_60, UNHANDLED_61}) EXPECT_EQ(s.register_variable(idx, &value), 0);
  EXPECT_EQ(p->UNHANDLED_60.value, 0);
  EXPECT_EQ(p->UNHANDLED_61.value, 0);
  EXPECT_EQ(p->UNHANDLED_60.flags, 0);
  EXPECT_EQ(p->UNHANDLED_61.flags, 0);
  // An ignored index returns 0 too; these two entries show that the rows were really registered.
  EXPECT_EQ(trace_list[0], UNHANDLED_60);
  EXPECT_EQ(trace_list[1], UNHANDLED_61);
  s.reset();
  EXPECT_EQ(p->UNHANDLED_61.flags, 0);
}
}  // namespace
