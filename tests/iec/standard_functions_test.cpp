// The typed standard functions are file-local to each resource unit, so this test includes their
// header directly and gets its own copy.
#include "iec/standard_functions.h"

#include <gtest/gtest.h>

namespace {

// The common entry of all three: EN FALSE gives 0 and ENO FALSE; EN TRUE gives ENO TRUE whatever
// the result; a null ENO is never written.
TEST(StandardFunctionsTest, EnableInputAndOutput) {
  for (BOOL en : {FALSE_VALUE, TRUE_VALUE}) {
    SCOPED_TRACE(int{en});
    BOOL eno = 0x55;
    UINT sum = ADD__UINT__UINT(en, &eno, 2, UINT{3}, 4);
    EXPECT_EQ(sum, en ? 7 : 0);
    EXPECT_EQ(eno, en);
    eno = 0x55;
    BOOL equal = EQ__BOOL__UINT(en, &eno, 2, UINT{3}, 4);  // FALSE result, ENO still TRUE
    EXPECT_EQ(equal, FALSE_VALUE);
    EXPECT_EQ(eno, en);
    eno = 0x55;
    EXPECT_EQ(EQ__BOOL__UINT(en, &eno, 2, UINT{3}, 3), en);
    EXPECT_EQ(eno, en);
    eno = 0x55;
    EXPECT_EQ(AND__BOOL__BOOL(en, &eno, 2, TRUE_VALUE, 1), en);
    EXPECT_EQ(eno, en);
    // Null ENO: nothing to write, the result is the same.
    EXPECT_EQ(ADD__UINT__UINT(en, nullptr, 2, UINT{3}, 4), en ? 7 : 0);
  }
}

TEST(StandardFunctionsTest, AddWrapsModulo65536) {
  EXPECT_EQ(ADD__UINT__UINT(TRUE_VALUE, nullptr, 2, UINT{65535}, 1), 0);
  EXPECT_EQ(ADD__UINT__UINT(TRUE_VALUE, nullptr, 3, UINT{40000}, 30000, 1), 4465);
  EXPECT_EQ(ADD__UINT__UINT(TRUE_VALUE, nullptr, 1, UINT{65535}), 65535);
  EXPECT_EQ(ADD__UINT__UINT(TRUE_VALUE, nullptr, 0, UINT{12}), 12);
  // A further operand is taken from the low 16 bits of its promoted int.
  EXPECT_EQ(ADD__UINT__UINT(TRUE_VALUE, nullptr, 2, UINT{1}, 0x10002), 3);
}

TEST(StandardFunctionsTest, EqComparesEveryOperandWithTheFirst) {
  struct Case {
    UINT count;
    UINT first;
    int second, third;  // as the caller passes them: promoted ints
    BOOL expected;
  };
  for (Case c :
       {Case{1, 7, 0, 0, TRUE_VALUE}, Case{0, 7, 0, 0, TRUE_VALUE}, Case{3, 7, 7, 7, TRUE_VALUE},
        Case{3, 7, 7, 8, FALSE_VALUE}, Case{3, 7, 8, 7, FALSE_VALUE},
        Case{2, 0, 0x10000, 0, TRUE_VALUE}, Case{2, 65535, 65535, 0, TRUE_VALUE}}) {
    SCOPED_TRACE(::testing::Message()
                 << c.count << ": " << c.first << "," << c.second << "," << c.third);
    EXPECT_EQ(EQ__BOOL__UINT(TRUE_VALUE, nullptr, c.count, c.first, c.second, c.third), c.expected);
  }
}

TEST(StandardFunctionsTest, AndShortCircuitsAndNormalises) {
  struct Case {
    UINT count;
    BOOL first;
    int second, third;
    BOOL expected;
  };
  for (Case c : {Case{3, TRUE_VALUE, 1, 0, FALSE_VALUE}, Case{3, TRUE_VALUE, 1, 1, TRUE_VALUE},
                 Case{2, TRUE_VALUE, 2, 0, TRUE_VALUE},       // low byte 2 counts as TRUE, gives 1
                 Case{2, TRUE_VALUE, 0x100, 0, FALSE_VALUE},  // only the low byte counts
                 Case{1, 2, 0, 0, 2},                         // a single operand as passed
                 Case{2, 2, 1, 0, TRUE_VALUE}}) {
    SCOPED_TRACE(::testing::Message()
                 << c.count << ": " << int{c.first} << "," << c.second << "," << c.third);
    EXPECT_EQ(AND__BOOL__BOOL(TRUE_VALUE, nullptr, c.count, c.first, c.second, c.third),
              c.expected);
  }
}
}  // namespace
