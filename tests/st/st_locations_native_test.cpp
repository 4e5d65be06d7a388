// Located variables and what the program writes, as the variable list tells hosts: the location
// column (in its usual form) and the written column (assignments, output and in-out connections,
// FOR, VAR_OUTPUT, every variable inside a block), and the warning for an input the program writes.
#include <gtest/gtest.h>

#include <string>

#include "translator/translate.h"

namespace {

std::string variable_list(const stc::Translation& t) {
  for (const stc::OutputFile& f : t.files) {
    if (f.name == "case.vars.csv") return f.text;
  }
  return "<no variable list>";
}

const char* const kBlocks = R"st(
FUNCTION_BLOCK LATCH
  VAR_INPUT SET : BOOL; END_VAR
  VAR_OUTPUT Q : BOOL; END_VAR
  VAR SEEN : BOOL; END_VAR
  SEEN := SET;
  Q := Q OR SET;
END_FUNCTION_BLOCK
FUNCTION_BLOCK BUMP
  VAR_IN_OUT X : INT; END_VAR
  X := X + 1;
END_FUNCTION_BLOCK
FUNCTION HALVE : INT
  VAR_INPUT A : INT; END_VAR
  VAR_OUTPUT REST : INT; END_VAR
  VAR_IN_OUT CALLS : INT; END_VAR
  CALLS := CALLS + 1;
  REST := A MOD 2;
  HALVE := A / 2;
END_FUNCTION
)st";

TEST(VariableList, GivesEachLocationAndMarksWhatTheProgramWrites) {
  const std::string source = std::string(kBlocks) + R"st(
PROGRAM PLANT
  VAR_INPUT
    MODE : INT;
  END_VAR
  VAR
    START AT %IX0.0 : BOOL;
    LAMP AT %qx0.1 : BOOL;
    LEVEL AT %IW2 : INT;
    SHOWN AT %QW0 : INT;
    TOTAL AT %MD4 : DINT;
    KNOB AT %I001.7 : BOOL;
    ONLY_READ : INT;
    HALF : INT;
    ODD : INT;
    CALLS : INT;
    COUNT : INT;
    I : INT;
    KEEP : LATCH;
    BUMPER : BUMP;
  END_VAR
  VAR_OUTPUT
    DONE : BOOL;
  END_VAR
  KEEP(SET := START AND KNOB, Q => LAMP);
  HALF := HALVE(A := LEVEL, REST => ODD, CALLS := CALLS);
  BUMPER(X := COUNT);
  FOR I := 1 TO 2 DO
    TOTAL := TOTAL + I;
  END_FOR;
  SHOWN := ONLY_READ + MODE;
END_PROGRAM
)st";
  stc::Translation t = stc::translate({{"case.st", source}}, "case");
  ASSERT_TRUE(t.ok) << t.diagnostics;
  EXPECT_EQ(t.diagnostics, "");
  EXPECT_EQ(variable_list(t),
            "index,name,type,location,written\n"
            "0,MODE,INT,,\n"
            "1,START,BOOL,%IX0.0,\n"
            "2,LAMP,BOOL,%QX0.1,1\n"
            "3,LEVEL,INT,%IW2,\n"
            "4,SHOWN,INT,%QW0,1\n"
            "5,TOTAL,DINT,%MD4,1\n"
            "6,KNOB,BOOL,%IX1.7,\n"
            "7,ONLY_READ,INT,,\n"
            "8,HALF,INT,,1\n"
            "9,ODD,INT,,1\n"
            "10,CALLS,INT,,1\n"
            "11,COUNT,INT,,1\n"
            "12,I,INT,,1\n"
            "13,DONE,BOOL,,1\n"
            "14,KEEP.EN,BOOL,,1\n"
            "15,KEEP.ENO,BOOL,,1\n"
            "16,KEEP.SET,BOOL,,1\n"
            "17,KEEP.SEEN,BOOL,,1\n"
            "18,KEEP.Q,BOOL,,1\n"
            "19,BUMPER.EN,BOOL,,1\n"
            "20,BUMPER.ENO,BOOL,,1\n");
}

// Either column is there only when a row needs it: a program that writes nothing and has no
// location keeps the three columns; one with locations but no writes has no written column.
TEST(VariableList, TheNewColumnsAppearOnlyWhereARowNeedsThem) {
  stc::Translation plain = stc::translate(
      {{"case.st", "PROGRAM P\nVAR A : INT; B : BOOL; END_VAR\n;\nEND_PROGRAM\n"}}, "case");
  ASSERT_TRUE(plain.ok) << plain.diagnostics;
  EXPECT_EQ(variable_list(plain), "index,name,type\n0,A,INT\n1,B,BOOL\n");
  stc::Translation located =
      stc::translate({{"case.st",
                       "PROGRAM P\nVAR A AT %MW3 : WORD; B : BOOL; C AT %MX0.0 : BOOL; END_VAR\n"
                       "B := C OR A > 0;\nEND_PROGRAM\n"}},
                     "case");
  ASSERT_TRUE(located.ok) << located.diagnostics;
  EXPECT_EQ(variable_list(located),
            "index,name,type,location,written\n0,A,WORD,%MW3,\n1,B,BOOL,,1\n2,C,BOOL,%MX0.0,\n");
  stc::Translation retained = stc::translate(
      {{"case.st", "PROGRAM P\nVAR RETAIN K AT %MD0 : UDINT; END_VAR\n;\nEND_PROGRAM\n"}}, "case");
  ASSERT_TRUE(retained.ok) << retained.diagnostics;
  EXPECT_EQ(variable_list(retained), "index,name,type,retain,location\n0,K,UDINT,1,%MD0\n");
}

// An input the program writes is translated, with a warning at the write and a note at the
// declaration; the list marks it written. An output or memory location written is no warning.
TEST(LocatedInputs, AWrittenInputIsAWarningAtTheWrite) {
  const std::string source = std::string(kBlocks) + R"st(
PROGRAM P
  VAR
    START AT %IX0.0 : BOOL;
    LEVEL AT %IW4 : INT;
    OUT AT %QW0 : INT;
    MEMORY AT %MW0 : INT;
    KEEP : LATCH;
  END_VAR
  OUT := LEVEL;
  MEMORY := OUT;
  KEEP(SET := TRUE, Q => START);
  LEVEL := 0;
END_PROGRAM
)st";
  stc::Translation t = stc::translate({{"case.st", source}}, "case");
  ASSERT_TRUE(t.ok) << t.diagnostics;
  EXPECT_EQ(t.errors, 0);
  EXPECT_EQ(t.diagnostics,
            "case.st:32:26: warning: the program writes 'START', located at the input %IX0.0; "
            "inputs come from outside the program\n"
            "  KEEP(SET := TRUE, Q => START);\n"
            "                         ^\n"
            "case.st:24:14: note: 'START' is declared at %IX0.0 here\n"
            "    START AT %IX0.0 : BOOL;\n"
            "             ^\n"
            "case.st:33:3: warning: the program writes 'LEVEL', located at the input %IW4; "
            "inputs come from outside the program\n"
            "  LEVEL := 0;\n"
            "  ^\n"
            "case.st:25:14: note: 'LEVEL' is declared at %IW4 here\n"
            "    LEVEL AT %IW4 : INT;\n"
            "             ^\n");
  EXPECT_NE(variable_list(t).find("0,START,BOOL,%IX0.0,1\n1,LEVEL,INT,%IW4,1\n"), std::string::npos)
      << variable_list(t);
}

// Overlaps are reported at the later variable with a note at the earlier one, wherever they are
// declared.
TEST(LocatedOverlaps, TheLaterVariableIsReportedAndTheEarlierNoted) {
  stc::Translation t = stc::translate({{"case.st",
                                        "PROGRAM P\nVAR\n  LOW AT %MW9 : INT;\n  A : INT;\n"
                                        "  BOTH AT %MD4 : DINT;\nEND_VAR\n;\nEND_PROGRAM\n"}},
                                      "case");
  EXPECT_FALSE(t.ok);
  EXPECT_EQ(t.diagnostics,
            "case.st:5:11: error: location %MD4 overlaps %MW9 of 'LOW' (%MD4 covers %MW8 and "
            "%MW9)\n"
            "  BOTH AT %MD4 : DINT;\n"
            "          ^\n"
            "case.st:3:10: note: 'LOW' is declared at %MW9 here\n"
            "  LOW AT %MW9 : INT;\n"
            "         ^\n");
}

}  // namespace
