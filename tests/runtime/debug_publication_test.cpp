// Per-cycle publication on the debugger test application. The runtime is started on the manual
// clock, so no cycle runs by itself and the test calls __publish_debug directly; blocks are
// received on a reader thread through GetDebugData.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/apps/debugclasses/program0.h"
#include "tests/runtime/debug_session.h"

namespace {
using namespace std::chrono_literals;
using orl_test::DebugSession;
using orl_test::le_bytes;
using orl_test::TraceBlock;

// Indexes passed to select and register_variable. An entry with a value forces the variable as
// well as tracing it, and an index alone only traces. W_U64_AT and R_U64_AT trace the locations
// behind W_U64 and R_U64.
constexpr uint32_t V_BOOL = 0, V_U16 = 1, V_U32 = 2, V_U64 = 3, V_STR = 4;
constexpr uint32_t R_BOOL = 5, R_U64 = 8, R_STR = 9;
constexpr uint32_t W_U16 = 11, W_U64 = 13, W_STR = 14;
constexpr uint32_t R_U64_AT = 18, W_U64_AT = 23, UNHANDLED_60 = 28, UNHANDLED_61 = 29;

class Publication : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s.ready());
    p = s.lib().var<PROGRAM0>("RES0__INSTANCE0");
    ASSERT_TRUE(s.start(/*manual_clock=*/true));
  }

  // One publication and the block it produced.
  TraceBlock publish_and_receive() {
    s.publish();
    auto block = s.next_block();
    EXPECT_TRUE(block.has_value());
    // A missing block fails the expectation but yields an empty TraceBlock, so the caller goes on
    // without touching an empty optional. The received block stays held: a test that publishes
    // again must call free_block first, or the buffer is still taken.
    return block.value_or(TraceBlock{});
  }

  // Fills all 126 character bytes whatever the length says, so bytes behind the string's end can
  // be checked too. With length 5 and fill 'a' the bytes are 5, 'b' to 'g', then 'a' to 'g'
  // repeating.
  std::vector<uint8_t> string_value(uint8_t length, char fill) {
    std::vector<uint8_t> value(127, 0);
    value[0] = length;
    for (int i = 1; i < 127; ++i) value[i] = static_cast<uint8_t>(fill + i % 7);
    return value;
  }

  DebugSession s{"debugclasses"};
  PROGRAM0* p = nullptr;
};

TEST_F(Publication, BlockIsTheConcatenationOfTheTracedValues) {
  auto text = string_value(5, 'a');
  // The order of the entries matters, since the expected bytes below are built in the same order.
  s.select({{V_BOOL},
            {V_U16, le_bytes(0xBEEF, 2)},
            {V_U32, le_bytes(0x01020304, 4)},
            {V_U64, le_bytes(0x1122334455667788, 8)},
            {R_U64, le_bytes(0xCAFE, 8)},
            {V_STR},
            {R_STR, text},
            {UNHANDLED_60},
            {UNHANDLED_61},
            {V_U16}});
  std::vector<uint8_t> expected = {0};  // V_BOOL
  for (auto part : {le_bytes(0xBEEF, 2), le_bytes(0x01020304, 4), le_bytes(0x1122334455667788, 8),
                    le_bytes(0xCAFE, 8)}) {
    expected.insert(expected.end(), part.begin(), part.end());
  }
  expected.push_back(0);                                            // V_STR: the empty string
  expected.insert(expected.end(), text.begin(), text.begin() + 6);  // R_STR: 1 + 5 bytes
  // The unhandled rows contribute nothing; V_U16 a second time.
  expected.push_back(0xEF);
  // The last entry carries no value, yet reads the 0xBEEF forced by the second entry, low byte
  // first.
  expected.push_back(0xBE);
  TraceBlock block = publish_and_receive();
  EXPECT_EQ(block.result, 0);
  EXPECT_EQ(block.bytes, expected);
}

TEST_F(Publication, EmptySelectionGivesEmptyBlocks) {
  s.resume();
  for (int i = 0; i < 3; ++i) {
    TraceBlock block = publish_and_receive();
    EXPECT_EQ(block.result, 0);
    EXPECT_TRUE(block.bytes.empty());
    // Without this the next round's publication would find the buffer taken and produce no block.
    s.free_block();
  }
}

// How much of a large selection fits: a value that would end exactly at the end of the 4,096-byte
// buffer is left out, with everything after it.
struct FitCase {
  const char* name;
  uint32_t idx;
  // Counts every registration of the row, including the one that forces a string.
  int registrations;
  uint8_t string_length;  // for string rows
  size_t expected_bytes;
};
// Publication already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class BlockLimit : public Publication, public ::testing::WithParamInterface<FitCase> {};

TEST_P(BlockLimit, CutsBeforeTheFirstValueThatDoesNotFit) {
  const FitCase c = GetParam();
  s.suspend(0);
  s.reset();
  // Only the first string registration carries the value. The others trace the same variable and
  // so have the same length, which is why the loop below starts at 1 for strings.
  if (c.idx == V_STR) {
    auto text = string_value(c.string_length, 'k');
    ASSERT_EQ(s.register_variable(V_STR, text.data()), 0);
  }
  for (int i = c.idx == V_STR ? 1 : 0; i < c.registrations; ++i) {
    ASSERT_EQ(s.register_variable(c.idx), 0);
  }
  s.resume();
  EXPECT_EQ(publish_and_receive().bytes.size(), c.expected_bytes);
}

// A value fits only if it ends below 4,096. The 512th u64 would end at exactly 4,096, so 511
// remain; 32 full strings take 4,064 bytes and a 33rd would need 4,191; strings of length 3 take 4
// bytes each, so the 1,024th is cut. The 1,024 bools all fit.
INSTANTIATE_TEST_SUITE_P(, BlockLimit,
                         ::testing::Values(FitCase{"u64_1024", V_U64, 1024, 0, 511 * 8},
                                           FitCase{"strings_33", V_STR, 33, 126, 32 * 127},
                                           FitCase{"bools_1024", V_BOOL, 1024, 0, 1024},
                                           FitCase{"strings_short", V_STR, 1024, 3, 1023 * 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Publication, StringLengthAbove126IsTakenAs126) {
  auto text = string_value(200, 'x');
  // V_BOOL follows the string to show that the next value starts right after the 126 characters: 1
  // + 126 + 1 bytes in all.
  s.select({{V_STR, text}, {V_BOOL}});
  TraceBlock block = publish_and_receive();
  ASSERT_EQ(block.bytes.size(), 1u + 126u + 1u);
  EXPECT_EQ(block.bytes[0], 126);
  EXPECT_EQ(memcmp(block.bytes.data() + 1, text.data() + 1, 126), 0);
}

TEST_F(Publication, WriteThroughRewritesTheLocationInEveryPublishedCycleOnly) {
  s.select({{W_U64, le_bytes(0xAAAA, 8)}, {R_U64, le_bytes(0xBBBB, 8)}, {W_U64_AT}, {R_U64_AT}});
  EXPECT_EQ(p->W_U64_AT.value, 0u) << "registration does not write the location";
  TraceBlock block = publish_and_receive();
  EXPECT_EQ(p->W_U64_AT.value, 0xAAAAu);
  EXPECT_EQ(p->R_U64_AT.value, 0u) << "a reference-class location is never written";
  EXPECT_EQ(orl_test::read_le(block.bytes, 0, 8), 0xAAAAu);
  EXPECT_EQ(orl_test::read_le(block.bytes, 8, 8), 0xBBBBu);
  // Offsets follow the selection, 8 bytes each: 16 is W_U64_AT and 24 is R_U64_AT, the locations
  // themselves.
  EXPECT_EQ(orl_test::read_le(block.bytes, 16, 8), 0xAAAAu) << "traced after the write-through";
  EXPECT_EQ(orl_test::read_le(block.bytes, 24, 8), 0u);

  // Something else writes the location while the host holds the block: not rewritten.
  p->W_U64_AT.value = 42;
  s.publish();
  EXPECT_FALSE(s.block_pending(100ms));
  EXPECT_EQ(p->W_U64_AT.value, 42u);
  s.free_block();
  // The block is not looked at; the publication is needed for its write-through, which replaces
  // the 42.
  publish_and_receive();
  EXPECT_EQ(p->W_U64_AT.value, 0xAAAAu);
}

TEST_F(Publication, VariableForcedTwiceWritesItsLatestValueThrough) {
  s.suspend(0);
  s.reset();
  auto first = le_bytes(1, 2), second = le_bytes(2, 2);
  ASSERT_EQ(s.register_variable(W_U16, first.data()), 0);
  ASSERT_EQ(s.register_variable(W_U16, second.data()), 0);
  s.resume();
  publish_and_receive();
  EXPECT_EQ(p->W_U16_AT.value, 2);
  s.suspend(0);
  s.reset();
  s.resume();
  // Were the second force to take the already redirected pointer for the original, the reset would
  // not lead back to the location.
  EXPECT_EQ(p->W_U16.value, &p->W_U16_AT.value);
}

TEST_F(Publication, StringWriteThroughMovesAll127Bytes) {
  auto text = string_value(3, 'q');
  s.select({{W_STR, text}});
  TraceBlock block = publish_and_receive();
  // The location receives the whole 127-byte value, while the block carries only the length byte
  // and 3 characters.
  EXPECT_EQ(memcmp(&p->W_STR_AT.value, text.data(), 127), 0);
  EXPECT_EQ(block.bytes, std::vector<uint8_t>(text.begin(), text.begin() + 4));
}

TEST_F(Publication, NothingHappensWhileDebuggingIsOffOrTheSectionIsHeld) {
  s.select({{W_U64, le_bytes(9, 8)}});
  s.suspend(1);  // debugging off
  s.publish();
  s.suspend(0);  // held by the host
  s.publish();
  // One check covers both publications above, as either would have left a block pending.
  EXPECT_FALSE(s.block_pending(100ms));
  EXPECT_EQ(p->W_U64_AT.value, 0u);
  s.resume();
  // The selection and its force outlast both suspends because no reset came between, so resuming
  // is enough.
  EXPECT_EQ(publish_and_receive().bytes, le_bytes(9, 8));
  EXPECT_EQ(p->W_U64_AT.value, 9u);
}

TEST_F(Publication, FailedRegistrationReleasesTheHeldBuffer) {
  s.select({{V_BOOL}});
  publish_and_receive();  // held: no FreeDebugData
  s.suspend(0);
  s.reset();
  uint8_t one = 1;
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(s.register_variable(V_BOOL), 0);
  // The 1,024 registrations before this one are accepted and the next is refused with 1. The one
  // after it succeeds again, so the list has started over.
  ASSERT_EQ(s.register_variable(V_BOOL, &one), 1);
  ASSERT_EQ(s.register_variable(R_BOOL), 0);
  s.resume();
  TraceBlock block = publish_and_receive();
  // One byte shows that none of the 1,024 V_BOOL entries survived. That a block arrives at all
  // shows the unfreed first one no longer holds the buffer.
  EXPECT_EQ(block.bytes, std::vector<uint8_t>{0}) << "R_BOOL alone, through its cell";
}
}  // namespace
