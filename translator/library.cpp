#include "translator/library.h"

#include <set>

namespace stc {

// Returns a reference to a function-local static, so the text is built once and the reference
// stays valid. Timers latch START in the first cycle that sees their condition: a TON with PT =
// T#100ms started at 5.000 s has ET = 20 ms at 5.020 s and sets Q from 5.100 s on, with ET held at
// PT. Edge detection copies the input into M or a _PREV variable after the test; done earlier, the
// copy would hide every edge. Counters stop at 32767 and -32768, the limits of INT, instead of
// wrapping. In CTUD, R goes before LD, and LD before counting.
const std::string& library_source() {
  // Timers run on the time of the current cycle (CYCLE__TIME). F_TRIG reports a falling edge
  // only after CLK was TRUE, so a block that starts with CLK FALSE does not fire. CTUD leaves CV
  // as it is when CU and CD rise in the same call.
  static const std::string text = R"ST(
FUNCTION_BLOCK R_TRIG
VAR_INPUT CLK : BOOL; END_VAR
VAR_OUTPUT Q : BOOL; END_VAR
VAR M : BOOL; END_VAR
Q := CLK AND NOT M;
M := CLK;
END_FUNCTION_BLOCK

FUNCTION_BLOCK F_TRIG
VAR_INPUT CLK : BOOL; END_VAR
VAR_OUTPUT Q : BOOL; END_VAR
VAR M : BOOL; END_VAR
Q := NOT CLK AND M;
M := CLK;
END_FUNCTION_BLOCK

FUNCTION_BLOCK SR
VAR_INPUT S1 : BOOL; R : BOOL; END_VAR
VAR_OUTPUT Q1 : BOOL; END_VAR
Q1 := S1 OR (NOT R AND Q1);
END_FUNCTION_BLOCK

FUNCTION_BLOCK RS
VAR_INPUT S : BOOL; R1 : BOOL; END_VAR
VAR_OUTPUT Q1 : BOOL; END_VAR
Q1 := NOT R1 AND (S OR Q1);
END_FUNCTION_BLOCK

FUNCTION_BLOCK TON
VAR_INPUT IN : BOOL; PT : TIME; END_VAR
VAR_OUTPUT Q : BOOL; ET : TIME; END_VAR
VAR RUNNING : BOOL; START : TIME; END_VAR
IF NOT IN THEN
  Q := FALSE; ET := T#0s; RUNNING := FALSE;
ELSE
  IF NOT RUNNING THEN RUNNING := TRUE; START := CYCLE__TIME(); END_IF;
  ET := CYCLE__TIME() - START;
  IF ET >= PT THEN ET := PT; Q := TRUE; ELSE Q := FALSE; END_IF;
END_IF;
END_FUNCTION_BLOCK

FUNCTION_BLOCK TOF
VAR_INPUT IN : BOOL; PT : TIME; END_VAR
VAR_OUTPUT Q : BOOL; ET : TIME; END_VAR
VAR RUNNING : BOOL; START : TIME; END_VAR
IF IN THEN
  Q := TRUE; ET := T#0s; RUNNING := FALSE;
ELSIF Q THEN
  IF NOT RUNNING THEN RUNNING := TRUE; START := CYCLE__TIME(); END_IF;
  ET := CYCLE__TIME() - START;
  IF ET >= PT THEN ET := PT; Q := FALSE; RUNNING := FALSE; END_IF;
END_IF;
END_FUNCTION_BLOCK

FUNCTION_BLOCK TP
VAR_INPUT IN : BOOL; PT : TIME; END_VAR
VAR_OUTPUT Q : BOOL; ET : TIME; END_VAR
VAR RUNNING : BOOL; START : TIME; IN_PREV : BOOL; END_VAR
IF NOT RUNNING AND IN AND NOT IN_PREV AND NOT Q THEN
  RUNNING := TRUE; START := CYCLE__TIME();
END_IF;
IF RUNNING THEN
  ET := CYCLE__TIME() - START;
  IF ET >= PT THEN ET := PT; RUNNING := FALSE; Q := FALSE; ELSE Q := TRUE; END_IF;
ELSIF NOT IN THEN
  ET := T#0s;
END_IF;
IN_PREV := IN;
END_FUNCTION_BLOCK

FUNCTION_BLOCK CTU
VAR_INPUT CU : BOOL; R : BOOL; PV : INT; END_VAR
VAR_OUTPUT Q : BOOL; CV : INT; END_VAR
VAR CU_PREV : BOOL; END_VAR
IF R THEN
  CV := 0;
ELSIF CU AND NOT CU_PREV AND CV < 32767 THEN
  CV := CV + 1;
END_IF;
CU_PREV := CU;
Q := CV >= PV;
END_FUNCTION_BLOCK

FUNCTION_BLOCK CTD
VAR_INPUT CD : BOOL; LD : BOOL; PV : INT; END_VAR
VAR_OUTPUT Q : BOOL; CV : INT; END_VAR
VAR CD_PREV : BOOL; END_VAR
IF LD THEN
  CV := PV;
ELSIF CD AND NOT CD_PREV AND CV > -32768 THEN
  CV := CV - 1;
END_IF;
CD_PREV := CD;
Q := CV <= 0;
END_FUNCTION_BLOCK

FUNCTION_BLOCK CTUD
VAR_INPUT CU : BOOL; CD : BOOL; R : BOOL; LD : BOOL; PV : INT; END_VAR
VAR_OUTPUT QU : BOOL; QD : BOOL; CV : INT; END_VAR
VAR CU_PREV : BOOL; CD_PREV : BOOL; END_VAR
IF R THEN
  CV := 0;
ELSIF LD THEN
  CV := PV;
ELSIF NOT (CU AND NOT CU_PREV AND CD AND NOT CD_PREV) THEN
  IF CU AND NOT CU_PREV AND CV < 32767 THEN
    CV := CV + 1;
  ELSIF CD AND NOT CD_PREV AND CV > -32768 THEN
    CV := CV - 1;
  END_IF;
END_IF;
CU_PREV := CU;
CD_PREV := CD;
QU := CV >= PV;
QD := CV <= 0;
END_FUNCTION_BLOCK

FUNCTION_BLOCK LOGGER
VAR_INPUT TRIGGER : BOOL; MESSAGE : STRING; LOG_LEVEL : DINT := 2; END_VAR
VAR TRIGGER_PREV : BOOL; END_VAR
END_FUNCTION_BLOCK

FUNCTION_BLOCK PYTHON_EVAL
VAR_INPUT TRIGGER : BOOL; COMMAND : STRING; END_VAR
VAR_OUTPUT DONE : BOOL; REPLY : STRING; END_VAR
VAR REQUEST_STATE : UDINT; EXCHANGE : STRING; LATCHED_COMMAND : STRING; TRIGGER_PREV : BOOL;
  PENDING : BOOL; END_VAR
END_FUNCTION_BLOCK

FUNCTION_BLOCK PYTHON_POLL
VAR_INPUT TRIGGER : BOOL; COMMAND : STRING; END_VAR
VAR_OUTPUT DONE : BOOL; REPLY : STRING; END_VAR
VAR REQUEST_STATE : UDINT; EXCHANGE : STRING; LATCHED_COMMAND : STRING; TRIGGER_PREV : BOOL;
  PENDING : BOOL; END_VAR
END_FUNCTION_BLOCK

FUNCTION_BLOCK PYTHON_GEAR
VAR_INPUT CYCLES : UINT; TRIGGER : BOOL; COMMAND : STRING; END_VAR
VAR_OUTPUT DONE : BOOL; REPLY : STRING; END_VAR
VAR EVALUATOR : PYTHON_EVAL; CYCLE_COUNT : UINT; NEXT_COUNT : UINT; COUNT_REACHED : BOOL;
  NEW_COUNT : UINT; FIRE : BOOL; END_VAR
END_FUNCTION_BLOCK
)ST";
  return text;
}

// The comparison is exact, so it relies on names being upper-cased, as the lexer does. A block
// named here still needs its interface in library_source, because instance declarations and calls
// are checked against the variables declared there.
bool is_runtime_block(const std::string& name) {
  return name == "LOGGER" || name == "PYTHON_EVAL" || name == "PYTHON_POLL" ||
         name == "PYTHON_GEAR";
}

// Serves as the candidate list for spelling hints when a call matches nothing. It does not decide
// what can be called: standard_call in lower.cpp has its own tests by name, so a new function has
// to be added in both places. The four conversions are samples, since standard_call splits any
// name around _TO_; DINT_TO_LREAL is recognised without being listed.
std::vector<std::string> standard_function_names() {
  return {"ABS",         "SQRT",        "LN",           "LOG",    "EXP",     "SIN",
          "COS",         "TAN",         "ASIN",         "ACOS",   "ATAN",    "EXPT",
          "TRUNC",       "ADD",         "SUB",          "MUL",    "DIV",     "MOD",
          "MOVE",        "GT",          "GE",           "EQ",     "LE",      "LT",
          "NE",          "AND",         "OR",           "XOR",    "NOT",     "SHL",
          "SHR",         "ROL",         "ROR",          "SEL",    "MUX",     "MAX",
          "MIN",         "LIMIT",       "LEN",          "LEFT",   "RIGHT",   "MID",
          "CONCAT",      "FIND",        "INSERT",       "DELETE", "REPLACE", "INT_TO_REAL",
          "REAL_TO_INT", "BOOL_TO_INT", "INT_TO_STRING"};
}

// Variables keep their own upper-case name in the generated C++, as a record member, parameter or
// local. A variable called INT_MAX would be replaced by the preprocessor there, so declare_pou
// asks here first and reports it in terms of the source.
bool is_reserved_cpp_name(const std::string& name) {
  // Besides C library macros the set holds names that generated code uses itself; TRUE_VALUE,
  // FALSE_VALUE and IEC_TIME appear in text that lower.cpp emits. A new upper-case identifier in
  // emitted code belongs here too. Lower-case ones such as self or result__ need no entry, because
  // Structured Text names arrive upper-cased.
  static const std::set<std::string> names = {"NULL",
                                              "EOF",
                                              "BUFSIZ",
                                              "FILENAME_MAX",
                                              "FOPEN_MAX",
                                              "CHAR_BIT",
                                              "CHAR_MAX",
                                              "CHAR_MIN",
                                              "INT_MAX",
                                              "INT_MIN",
                                              "UINT_MAX",
                                              "LONG_MAX",
                                              "LONG_MIN",
                                              "ULONG_MAX",
                                              "SHRT_MAX",
                                              "SHRT_MIN",
                                              "USHRT_MAX",
                                              "SCHAR_MAX",
                                              "SCHAR_MIN",
                                              "UCHAR_MAX",
                                              "RAND_MAX",
                                              "EXIT_SUCCESS",
                                              "EXIT_FAILURE",
                                              "INFINITY",
                                              "NAN",
                                              "HUGE_VAL",
                                              "HUGE_VALF",
                                              "EDOM",
                                              "ERANGE",
                                              "EILSEQ",
                                              "SEEK_SET",
                                              "SEEK_CUR",
                                              "SEEK_END",
                                              "TMP_MAX",
                                              "L_TMPNAM",
                                              "MB_LEN_MAX",
                                              "FLAG_FORCED",
                                              "FLAG_RETAIN",
                                              "TRUE_VALUE",
                                              "FALSE_VALUE",
                                              "STRING_CAPACITY",
                                              "UDINT",
                                              "UINT",
                                              "ENUM32",
                                              "IEC_TIME",
                                              "TASK0",
                                              "SELF",
                                              "FP_NAN",
                                              "FP_INFINITE",
                                              "FP_ZERO",
                                              "FP_NORMAL",
                                              "FP_SUBNORMAL",
                                              "MATH_ERRNO",
                                              "MATH_ERREXCEPT",
                                              "INT8_MAX",
                                              "INT16_MAX",
                                              "INT32_MAX",
                                              "INT64_MAX",
                                              "UINT8_MAX",
                                              "UINT16_MAX",
                                              "UINT32_MAX",
                                              "UINT64_MAX",
                                              "SIZE_MAX",
                                              "REQ_IDLE",
                                              "REQ_QUEUED",
                                              "REQ_TAKEN",
                                              "REQ_ANSWERED"};
  return names.count(name) > 0;
}

}  // namespace stc
