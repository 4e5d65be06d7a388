// Programs the translator rejects, each with the exact report expected: every error of the run
// with FILE:LINE:COL, the source line and a caret, in source order; nothing is produced. Then the
// command itself: exit 1 and nothing written on error, the five files on success.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/plc_variables.h"
#include "translator/translate.h"

namespace {

// One rejected program. The name becomes the test's name, so it must be unique in the list and
// made of characters googletest accepts there. The expected text is compared as a whole, so notes,
// source lines, carets and the final newline all count.
struct DiagnosticCase {
  const char* name;
  const char* source;
  const char* expected;
};

// googletest finds this by the argument's type and uses it to print a parameter. It keeps failure
// output to the case's name instead of the bytes of three pointers.
void PrintTo(const DiagnosticCase& c, std::ostream* out) { *out << c.name; }

class Diagnostics : public ::testing::TestWithParam<DiagnosticCase> {};

// The source is handed over under the name case.st, which is why the expected reports begin with
// it. A single string comparison covers the order, the number and the wording of the messages, so
// a message added, dropped or moved fails the case.
TEST_P(Diagnostics, ReportsEveryErrorExactlyAndProducesNothing) {
  stc::Translation t = stc::translate({{"case.st", GetParam().source}});
  EXPECT_FALSE(t.ok);
  EXPECT_TRUE(t.files.empty());
  EXPECT_EQ(t.diagnostics, GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Programs, Diagnostics, ::testing::Values(
    DiagnosticCase{"DeclarationsBrokenAtAStatementWordEndInTime",
                   R"st(PROGRAM P
VAR
  A : INT;
  B :  DO
  A := A + 1;
END_FOR;
END_PROGRAM
)st",
                   R"st(case.st:4:8: error: expected a type name, found 'DO'
  B :  DO
       ^
case.st:6:1: error: expected a name, found 'END_FOR'
END_FOR;
^
case.st:6:8: error: expected a name, found ';'
END_FOR;
       ^
case.st:7:1: error: expected END_VAR, found 'END_PROGRAM'
END_PROGRAM
^
)st"},
    DiagnosticCase{"AnUnclosedStatementIsPointedAtWhereItOpens",
                   R"st(PROGRAM P
VAR X : INT; END_VAR
IF X > 0 THEN
  WHILE X < 5 DO
    X := X + 1;
  END_WHILE;
END_PROGRAM
)st",
                   R"st(case.st:7:1: error: expected END_IF, found 'END_PROGRAM'
END_PROGRAM
^
case.st:3:1: note: to match this 'IF'
IF X > 0 THEN
^
)st"},
    DiagnosticCase{"AnUnclosedNestedCommentIsReportedWhereTheOuterOneOpens",
                   R"st(PROGRAM P
VAR A : INT; END_VAR
{ok}
A := 1; (* outer
(* inner *)
A := 2;
END_PROGRAM
)st",
                   R"st(case.st:3:1: note: pragma ignored
{ok}
^
case.st:4:9: error: comment is not closed
A := 1; (* outer
        ^
case.st:8:1: error: expected END_PROGRAM, found the end of the file

^
)st"},
    DiagnosticCase{"AnUnclosedPragmaIsReportedWhereItOpens",
                   R"st(PROGRAM P
VAR A : INT; END_VAR
A := 1; (* a (* b *) c *)
{ never closed
A := 2;
END_PROGRAM
)st",
                   R"st(case.st:4:1: error: pragma is not closed (a '{' without its '}')
{ never closed
^
case.st:7:1: error: expected END_PROGRAM, found the end of the file

^
)st"},
    DiagnosticCase{"UndeclaredNameSuggestsTheNearest",
                   R"st(PROGRAM P
VAR MOTOR_ON : BOOL; END_VAR
MOTOR_0N := TRUE;
END_PROGRAM
)st",
                   R"st(case.st:3:1: error: 'MOTOR_0N' is not declared; did you mean 'MOTOR_ON'?
MOTOR_0N := TRUE;
^
)st"},
    DiagnosticCase{"TypeMismatchNamesBothTypes",
                   R"st(PROGRAM P
VAR A : INT; B : DINT; S : STRING; END_VAR
A := B;
S := A;
A := A + 1.5;
END_PROGRAM
)st",
                   R"st(case.st:3:6: error: type mismatch: cannot convert DINT to INT in the assignment to 'A' (convert explicitly with DINT_TO_INT)
A := B;
     ^
case.st:4:6: error: type mismatch: cannot convert INT to STRING in the assignment to 'S' (convert explicitly with INT_TO_STRING)
S := A;
     ^
case.st:5:8: error: type mismatch: cannot convert REAL to INT in the assignment to 'A' (convert explicitly with REAL_TO_INT)
A := A + 1.5;
       ^
)st"},
    DiagnosticCase{"WrongBlockParameters",
                   R"st(PROGRAM P
VAR T : TON; Q : BOOL; N : INT; END_VAR
T(IN := TRUE, PTT := T#1s);
T(IN := TRUE, Q := Q);
T(IN => Q);
T(IN := TRUE, IN := FALSE);
T(PT := N);
END_PROGRAM
)st",
                   R"st(case.st:3:15: error: TON has no parameter 'PTT'; did you mean 'PT'?
T(IN := TRUE, PTT := T#1s);
              ^
case.st:4:15: error: 'Q' is an output of TON: connect it with =>
T(IN := TRUE, Q := Q);
              ^
case.st:5:3: error: 'IN' is an input of TON: give it with :=
T(IN => Q);
  ^
case.st:6:15: error: parameter 'IN' given twice
T(IN := TRUE, IN := FALSE);
              ^
case.st:7:9: error: type mismatch: cannot convert INT to TIME (input 'PT' of TON) (convert explicitly with INT_TO_TIME)
T(PT := N);
        ^
)st"},
    DiagnosticCase{"RecoveryAtStatementLevelReportsEveryError",
                   R"st(PROGRAM P
VAR X : INT; Y : BOOL; END_VAR
X := 1
Y := TRUE;
IF X THEN Y := FALSE; END_IF;
X := 40000;
Z := 1;
X := (1 + ;
WHILE Y DO X := X + 1 END_WHILE;
END_PROGRAM
)st",
                   R"st(case.st:3:7: error: expected ';' after a number, found 'Y'
X := 1
      ^
case.st:5:4: error: IF condition must be BOOL, not INT
IF X THEN Y := FALSE; END_IF;
   ^
case.st:6:6: error: constant 40000 does not fit in INT in the assignment to 'X'
X := 40000;
     ^
case.st:7:1: error: 'Z' is not declared; did you mean 'X'?
Z := 1;
^
case.st:8:11: error: expected a value, found ';'
X := (1 + ;
          ^
case.st:9:22: error: expected ';' after a number, found 'END_WHILE'
WHILE Y DO X := X + 1 END_WHILE;
                     ^
)st"},
    DiagnosticCase{"DeclarationsAndAccess",
                   R"st(FUNCTION_BLOCK F
VAR_INPUT A : INTT; S : STRING[200]; END_VAR
VAR_INPUT EN : BOOL; END_VAR
END_FUNCTION_BLOCK
PROGRAM P
VAR K : INT := 3; C : INT; K : BOOL; END_VAR
VAR CONSTANT LIM : INT := 10; NONE : INT; END_VAR
VAR T : TON; END_VAR
LIM := 1;
T.Q := TRUE;
C := T;
C := T.RUNNING;
C := T.NOPE;
EXIT;
END_PROGRAM
)st",
                   R"st(case.st:2:15: error: unknown type 'INTT'; did you mean 'INT'?
VAR_INPUT A : INTT; S : STRING[200]; END_VAR
              ^
case.st:2:25: error: STRING length 200 is out of range: a STRING holds 1 to 126 characters
VAR_INPUT A : INTT; S : STRING[200]; END_VAR
                        ^
case.st:3:11: error: EN and ENO are declared implicitly in every function block
VAR_INPUT EN : BOOL; END_VAR
          ^
case.st:6:28: error: 'K' is declared twice in P
VAR K : INT := 3; C : INT; K : BOOL; END_VAR
                           ^
case.st:7:31: error: CONSTANT 'NONE' needs an initial value
VAR CONSTANT LIM : INT := 10; NONE : INT; END_VAR
                              ^
case.st:9:1: error: cannot assign to 'LIM': 'LIM' is a CONSTANT
LIM := 1;
^
case.st:10:3: error: cannot assign to 'T.Q': 'Q' is an output of TON and only it writes it
T.Q := TRUE;
  ^
case.st:11:6: error: 'T' is a TON instance, not a value; call it, or read one of its outputs such as 'T.Q'
C := T;
     ^
case.st:12:8: error: 'RUNNING' is internal to TON; only its inputs and outputs are visible from outside
C := T.RUNNING;
       ^
case.st:13:8: error: TON has no input or output 'NOPE'
C := T.NOPE;
       ^
case.st:14:1: error: EXIT outside a loop
EXIT;
^
)st"},
    DiagnosticCase{"OperatorsAndFunctions",
                   R"st(PROGRAM P
VAR C : INT; U : UINT; B : BOOL; R : REAL; END_VAR
C := MAXX(1, 2);
C := C + U;
C := NOT C;
C := 1 / 0;
B := B AND C;
U := -U;
R := SQRT(C);
C := LIMIT(1, 2);
C := SEL(C, 1, 2);
END_PROGRAM
)st",
                   R"st(case.st:3:6: error: 'MAXX' is neither a function nor a declared instance; did you mean 'MAX'?
C := MAXX(1, 2);
     ^
case.st:4:8: error: operands of '+' have types INT and UINT, which do not convert into one another
C := C + U;
       ^
case.st:5:6: error: NOT needs a BOOL or bit-string operand (BYTE, WORD, DWORD, LWORD), not INT
C := NOT C;
     ^
case.st:6:8: error: division by zero in a constant expression
C := 1 / 0;
       ^
case.st:7:8: error: operands of 'AND' have types BOOL and INT, which do not convert into one another
B := B AND C;
       ^
case.st:8:6: error: cannot negate a value of type UINT (unsigned)
U := -U;
     ^
case.st:9:11: error: SQRT needs a REAL or LREAL argument, not INT
R := SQRT(C);
          ^
case.st:10:6: error: LIMIT needs its argument MX
C := LIMIT(1, 2);
     ^
case.st:11:10: error: type mismatch: cannot convert INT to BOOL (selector G of SEL) (convert explicitly with INT_TO_BOOL)
C := SEL(C, 1, 2);
         ^
)st"},
    DiagnosticCase{"UserFunctionCalls",
                   R"st(FUNCTION F : INT
VAR_INPUT A : INT; END_VAR
VAR_OUTPUT O : INT; END_VAR
VAR_IN_OUT X : INT; END_VAR
F := A;
END_FUNCTION
PROGRAM P
VAR C : INT; D : SINT; END_VAR
C := F(A := 1, O => C);
C := F(A := 1, X := C, O => D);
C := F(B := 1, X := C);
END_PROGRAM
)st",
                   R"st(case.st:9:6: error: VAR_IN_OUT 'X' of F must be connected
C := F(A := 1, O => C);
     ^
case.st:10:29: error: type mismatch: F.O is INT and 'D' is SINT; an output connects to a variable its type widens to
C := F(A := 1, X := C, O => D);
                            ^
case.st:11:8: error: F has no parameter 'B'; did you mean 'A'?
C := F(B := 1, X := C);
       ^
)st"},
    DiagnosticCase{"LexicalErrors",
                   R"st(PROGRAM P
VAR S : STRING := 'ab$q'; T : TIME := T#5x; N : INT := 99999999999999999999; END_VAR
VAR B : WORD := 7#12; C : INT := 3 $ 4; END_VAR
END_PROGRAM (* not closed
)st",
                   R"st(case.st:2:22: error: unknown escape in a string (use $$, $', $L, $N, $P, $R, $T or $hh)
VAR S : STRING := 'ab$q'; T : TIME := T#5x; N : INT := 99999999999999999999; END_VAR
                     ^
case.st:2:39: error: unknown time unit 'X' (d, h, m, s, ms, us, ns)
VAR S : STRING := 'ab$q'; T : TIME := T#5x; N : INT := 99999999999999999999; END_VAR
                                      ^
case.st:2:56: error: integer does not fit in 64 bits
VAR S : STRING := 'ab$q'; T : TIME := T#5x; N : INT := 99999999999999999999; END_VAR
                                                       ^
case.st:3:17: error: the base of a number is 2#, 8# or 16#, not 7#
VAR B : WORD := 7#12; C : INT := 3 $ 4; END_VAR
                ^
case.st:3:35: error: expected ';' after a number, found a number
VAR B : WORD := 7#12; C : INT := 3 $ 4; END_VAR
                                  ^
case.st:3:36: error: unexpected character '$'
VAR B : WORD := 7#12; C : INT := 3 $ 4; END_VAR
                                   ^
case.st:4:13: error: comment is not closed
END_PROGRAM (* not closed
            ^
)st"},
    DiagnosticCase{"Configuration",
                   R"st(PROGRAM P
END_PROGRAM
CONFIGURATION C
RESOURCE R ON PLC
TASK T(INTERVAL := 20);
PROGRAM I WITH T2 : PP;
END_RESOURCE
END_CONFIGURATION
)st",
                   R"st(case.st:5:20: error: the task INTERVAL must be a TIME literal such as T#20ms
TASK T(INTERVAL := 20);
                   ^
case.st:6:16: error: no TASK named 'T2'; did you mean 'T'?
PROGRAM I WITH T2 : PP;
               ^
case.st:6:21: error: no PROGRAM named 'PP'; did you mean 'P'?
PROGRAM I WITH T2 : PP;
                    ^
)st"},
    DiagnosticCase{"GlobalsAndTasks",
                   R"st(PROGRAM P
VAR_EXTERNAL COUNTR : INT; LEVEL : REAL; END_VAR
END_PROGRAM
CONFIGURATION C
VAR_GLOBAL COUNTER : INT; LEVEL : LREAL; END_VAR
RESOURCE R ON PLC
TASK FAST(INTERVAL := T#1500us);
TASK IDLE(INTERVAL := T#10ms);
PROGRAM I WITH FAST : P;
END_RESOURCE
END_CONFIGURATION
)st",
                   R"st(case.st:2:14: error: no VAR_GLOBAL named 'COUNTR'; did you mean 'COUNTER'?
VAR_EXTERNAL COUNTR : INT; LEVEL : REAL; END_VAR
             ^
case.st:2:36: error: VAR_EXTERNAL 'LEVEL' is declared REAL, but the global is LREAL
VAR_EXTERNAL COUNTR : INT; LEVEL : REAL; END_VAR
                                   ^
case.st:7:23: error: the task INTERVAL must be a whole number of milliseconds, not T#1.5ms
TASK FAST(INTERVAL := T#1500us);
                      ^
case.st:8:1: error: TASK IDLE runs no program: add PROGRAM NAME WITH IDLE : TYPE;
TASK IDLE(INTERVAL := T#10ms);
^
)st"},
    DiagnosticCase{"StatementsNeedTheirTypes",
                   R"st(PROGRAM P
VAR R : REAL; I : INT; K : INT; END_VAR
FOR R := 1 TO 10 DO END_FOR;
FOR I := 1 TO 10 BY 0 DO END_FOR;
CASE R OF 1: I := 1; END_CASE;
CASE I OF K: I := 1; 5..2: I := 2; END_CASE;
REPEAT I := I + 1; UNTIL I END_REPEAT;
END_PROGRAM
)st",
                   R"st(case.st:3:5: error: the FOR control variable must be a writable integer variable, not REAL
FOR R := 1 TO 10 DO END_FOR;
    ^
case.st:4:21: error: the FOR step must not be 0
FOR I := 1 TO 10 BY 0 DO END_FOR;
                    ^
case.st:5:6: error: the CASE selector must be an integer, bit string or enumeration, not REAL
CASE R OF 1: I := 1; END_CASE;
     ^
case.st:6:11: error: CASE labels must be integer constants
CASE I OF K: I := 1; 5..2: I := 2; END_CASE;
          ^
case.st:6:25: error: the CASE range ends below its start
CASE I OF K: I := 1; 5..2: I := 2; END_CASE;
                        ^
case.st:7:26: error: UNTIL condition must be BOOL, not INT
REPEAT I := I + 1; UNTIL I END_REPEAT;
                         ^
)st"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// The command line: run orlinta-stc with an output folder, return its exit code and stderr.
int run_translator(const std::string& out_dir, const std::string& source, std::string* err) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time apart. Calls within one process
  // share the folder and overwrite its input.st and stderr, so a caller gets the result of its own
  // run as long as the calls follow one another.
  fs::path dir = fs::temp_directory_path() / ("orlinta-stc-test-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The tests below depend on this file name: the messages begin with input.st, and the variable
  // list is called input.vars.csv.
  fs::path file = dir / "input.st";
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before the command reads it.
  std::ofstream(file) << source;
  // The shell sends the translator's stderr to a file in the same folder, to be read back after
  // the command has ended. The single quotes keep a path with spaces in one piece.
  std::string command = std::string(ORLINTA_STC_PATH) + " -o '" + out_dir + "' '" + file.string() +
                        "' 2>'" + (dir / "stderr").string() + "'";
  // system returns a wait status, not the exit code itself; the macros at the end take the code
  // out of it.
  int status = std::system(command.c_str());
  std::ifstream in(dir / "stderr");
  err->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // -1 stands for a command that did not exit normally. No test here expects it, so such an end
  // fails the comparison with 0 or 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Programs of tests/st/rejected carry the errors they expect beside the lines that cause them,
// as "// expected-error {{TEXT}}" or, with the column, "// expected-error:COL {{TEXT}}" (several
// may follow one another): each line reports exactly the errors its comment lists, in order, each
// containing its TEXT (at COL when given), and no other line reports any.
std::vector<std::string> rejected_programs() {
  std::vector<std::string> names;
  // With an error_code the iterator does not throw when the folder cannot be opened; the loop then
  // has nothing to visit and the list stays empty. This matters because the function runs while
  // the tests are being registered, outside any test that could report an exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(ORLINTA_SOURCE_DIR) / "tests/st/rejected", error)) {
    if (entry.path().extension() == ".st") names.push_back(entry.path().stem().string());
  }
  // A directory is read in no particular order; sorting gives the tests the same order on every
  // machine.
  std::sort(names.begin(), names.end());
  return names;
}

// Serves both sides of the comparison: what a comment in the program expects and what the
// translator reported. Column 0 occurs on the expected side, for a comment that gives no column;
// it is free for that use because reported columns count from 1.
struct PlacedError {
  int column;  // 0: any
  std::string text;
};

class RejectedProgram : public ::testing::TestWithParam<std::string> {};

// Works in three steps: collect the expected errors of the program by line number, translate the
// same text and collect the reported errors by line number, then compare the two maps in both
// directions. One direction finds errors that are missing or different, the other finds errors
// nobody expected.
TEST_P(RejectedProgram, ReportsTheErrorsItsCommentsExpectAtTheirLines) {
  const std::string file =
      std::string(ORLINTA_SOURCE_DIR) + "/tests/st/rejected/" + GetParam() + ".st";
  // Binary mode passes the bytes on unchanged, so the lines and columns counted here are those of
  // the file.
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Also catches a file that could not be opened, which reads as empty. It ends the test here,
  // before an empty program is translated.
  ASSERT_FALSE(text.empty()) << file;
  std::map<int, std::vector<PlacedError>> expected;
  // Group 1 is the optional column, group 2 the text. The text is matched as briefly as possible,
  // so two comments on one line stay two matches instead of running together up to the last
  // closing braces.
  const std::regex wanted(R"(expected-error(?::(\d+))? \{\{(.*?)\}\})");
  int number = 1;
  // start may equal the size: a text that ends in a newline has one more, empty line after it. The
  // search for the next newline then finds nothing and the loop ends through the break.
  for (size_t start = 0; start <= text.size(); ++number) {
    size_t end = text.find('\n', start);
    // Without a further newline the length is npos, which makes substr take the rest of the text.
    std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    for (std::sregex_iterator m(line.begin(), line.end(), wanted), e; m != e; ++m) {
      expected[number].push_back({(*m)[1].matched ? std::stoi((*m)[1].str()) : 0, (*m)[2].str()});
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  stc::Translation t = stc::translate({{"case.st", text}});
  EXPECT_FALSE(t.ok);
  std::map<int, std::vector<PlacedError>> reported;
  // Matches the first line of an error and splits it into line, column and message. Notes have
  // another word in place of 'error', and the source lines and carets under a message do not have
  // this form.
  const std::regex place(R"(^case\.st:(\d+):(\d+): error: (.*)$)");
  std::istringstream report(t.diagnostics);
  std::string line;
  while (std::getline(report, line)) {
    std::smatch m;
    // The errors of a line are stored in the order of the report, which the comparison by index
    // below relies on. An error without a place cannot be assigned to any line, so it fails the
    // test directly instead of being passed over like notes and carets.
    if (std::regex_match(line, m, place))
      reported[std::stoi(m[1].str())].push_back({std::stoi(m[2].str()), m[3].str()});
    else if (line.rfind("error: ", 0) == 0)
      ADD_FAILURE() << "error without a place: " << line;
  }
  for (const auto& [at, texts] : expected) {
    // Indexing adds an empty entry when nothing was reported for the line. The size check then
    // fails with 0 errors found, and the last loop skips the entry because its line is an expected
    // one.
    std::vector<PlacedError> got = reported[at];
    EXPECT_EQ(got.size(), texts.size()) << GetParam() << ".st:" << at << "\n" << t.diagnostics;
    // Stops at the shorter of the two lists, so a wrong number of errors is reported once above
    // and the pairs that do exist are still compared.
    for (size_t i = 0; i < texts.size() && i < got.size(); ++i) {
      // The comment may give just a part of the message, so a search is enough and programs need
      // not repeat the full wording.
      EXPECT_NE(got[i].text.find(texts[i].text), std::string::npos)
          << GetParam() << ".st:" << at << ": expected '" << texts[i].text << "', got '"
          << got[i].text << "'";
      if (texts[i].column) {
        EXPECT_EQ(got[i].column, texts[i].column)
            << GetParam() << ".st:" << at << ": '" << texts[i].text << "'";
      }
    }
  }
  for (const auto& [at, texts] : reported) {
    // The entries that reach this branch were made by adding an error, so texts[0] exists. It
    // shows the first unexpected error of the line.
    if (!expected.count(at)) {
      ADD_FAILURE() << GetParam() << ".st:" << at << ": unexpected error '" << texts[0].text << "'";
    }
  }
}

// The file's name without its extension becomes the test's name, so the programs in the folder
// must be named with letters, digits and underscores. A new program there becomes a test without a
// change here.
INSTANTIATE_TEST_SUITE_P(Programs, RejectedProgram, ::testing::ValuesIn(rejected_programs()),
                         [](const auto& info) { return info.param; });

// More than 100 errors: the first 100 in source order are shown, whatever order they were found
// in (the body of the first program is checked after every declaration of the file), each with
// its hint; a NUL byte in the source does not end the report.
// Pragmas are noted, each at its place, and the translation succeeds; the notes before an error
// do not push it out of the report.
TEST(DiagnosticReport, PragmaNotesNeitherFailATranslationNorHideItsErrors) {
  std::string pragmas;
  for (int i = 0; i < 150; ++i) pragmas += "{pragma " + std::to_string(i) + "}\n";
  const std::string program = "PROGRAM P\nVAR X : INT; END_VAR\nX := 1;\nEND_PROGRAM\n";
  stc::Translation ok = stc::translate({{"case.st", "{a}\n" + program}});
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.diagnostics, "case.st:1:1: note: pragma ignored\n{a}\n^\n");
  stc::Translation failed = stc::translate(
      {{"case.st", pragmas + "PROGRAM P\nVAR X : INT; END_VAR\nY := 1;\nEND_PROGRAM\n"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.errors, 1);
  // The assignment to Y is the third line of the program, 150 + 3 = 153. It must appear although
  // more than 100 notes come before it in the source.
  EXPECT_NE(failed.diagnostics.find("case.st:153:1: error: 'Y' is not declared"), std::string::npos)
      << failed.diagnostics.substr(failed.diagnostics.size() - 400);
  // The notes have a limit of their own: the 100th is shown, the 101st is not, and the remaining
  // 150 - 100 = 50 are summed up in one line.
  EXPECT_NE(failed.diagnostics.find("case.st:100:1: note: pragma ignored"), std::string::npos);
  EXPECT_EQ(failed.diagnostics.find("case.st:101:1: note:"), std::string::npos);
  EXPECT_NE(failed.diagnostics.find("note: 50 more notes not shown\n"), std::string::npos);
}

// An application POU's statements are parsed with their file and again when the POU is lowered,
// from the token before them: in a second file (after a byte-order mark), right behind a comment,
// a pragma or the POU's name. The code is the one-file translation's, and the errors in them,
// lexical and syntactic, are reported once, at their places.
TEST(DiagnosticReport, StatementsParsedAgainGiveTheSameCodeAndTheirErrorsOnce) {
  // Kept apart from the second text so that the same source can be translated both as one file and
  // as two, with a call from the second file to a function of the first.
  const std::string first =
      "FUNCTION TWICE : INT VAR_INPUT X : INT; END_VAR TWICE := X * 2;\n"
      "END_FUNCTION\n";
  const std::string second =
      "FUNCTION_BLOCK STEP\nVAR_INPUT GO : BOOL; END_VAR VAR N : INT; END_VAR (* c *)IF GO THEN\n"
      "  N := TWICE(N) + 1; END_IF;\nEND_FUNCTION_BLOCK\n"
      "PROGRAM MAIN\nVAR S : STEP; K : INT; END_VAR{p}S(GO := TRUE); K := K + 1;\nEND_PROGRAM\n";
  stc::Translation one = stc::translate({{"all.st", first + second}});
  // The three bytes in front of the second file are the UTF-8 byte-order mark. They must shift
  // neither the positions in the messages nor the place from which statements are parsed again.
  stc::Translation two = stc::translate({{"a.st", first}, {"b.st", "\xEF\xBB\xBF" + second}});
  // These checks must stop the test on failure: the lines below index both file lists with the
  // same index and read position 1.
  ASSERT_TRUE(one.ok) << one.diagnostics;
  ASSERT_TRUE(two.ok) << two.diagnostics;
  ASSERT_EQ(one.files.size(), two.files.size());
  // Drops the first line of an output file, from the start up to its newline. That line is left
  // out of the comparison, everything after it must be identical.
  auto without_banner = [](const std::string& text) { return text.substr(text.find('\n')); };
  for (size_t i = 0; i < one.files.size(); ++i) {
    EXPECT_EQ(one.files[i].name, two.files[i].name);
    EXPECT_EQ(without_banner(one.files[i].text), without_banner(two.files[i].text))
        << one.files[i].name;
  }
  // Shows that the call in the second file really reached the generated code; without this, two
  // translations that both lost the statement would still be equal.
  EXPECT_NE(two.files[1].text.find("p_TWICE("), std::string::npos) << two.files[1].text;
  EXPECT_EQ(two.diagnostics,
            "b.st:6:31: note: pragma ignored\n"
            "VAR S : STEP; K : INT; END_VAR{p}S(GO := TRUE); K := K + 1;\n"
            "                              ^\n");

  const std::string broken =
      "PROGRAM MAIN\nVAR K : INT; END_VAR\nK := K + ;\nK := 99999999999999999999;"
      "\nK := UNKNOWN;\nEND_PROGRAM\n";
  stc::Translation failed = stc::translate({{"a.st", first}, {"b.st", broken}});
  EXPECT_FALSE(failed.ok);
  // The count would be higher if the second pass over the statements reported its errors again.
  EXPECT_EQ(failed.errors, 3) << failed.diagnostics;
  for (const char* place : {"b.st:3:10: error:", "b.st:4:6: error: integer does not fit",
                            "b.st:5:6: error: 'UNKNOWN' is not declared"}) {
    size_t at = failed.diagnostics.find(place);
    EXPECT_NE(at, std::string::npos) << place << "\n" << failed.diagnostics;
    // The second search starts one character after the first hit. If there was no hit, at + 1
    // wraps around to 0 and the search again finds nothing, so a missing message fails one check
    // and not both.
    EXPECT_EQ(failed.diagnostics.find(place, at + 1), std::string::npos) << place << " twice";
  }
}

// The program has 152 errors: 1 for COUNTR, 150 for the variables of type NO_TYPE and 1 for the
// NUL byte near the end. The count must include those that are not shown, and the NUL must not cut
// the source off before it is counted.
TEST(DiagnosticReport, TheFirstErrorsInTheFilesAreShownWithTheirHints) {
  std::string source = "PROGRAM FIRST\nVAR COUNTER : INT; END_VAR\nCOUNTR := 1;\nEND_PROGRAM\n";
  source += "FUNCTION_BLOCK SECOND\nVAR\n";
  for (int i = 0; i < 150; ++i) source += "  V" + std::to_string(i) + " : NO_TYPE;\n";
  source += "END_VAR\nEND_FUNCTION_BLOCK\nPROGRAM THIRD\nVAR X : INT; END_VAR\nX := 1;";
  // The NUL is added as a string of length 1, because a literal taken as a C string would end at
  // it and add nothing.
  source += std::string(1, '\0') + "\nX := 2;\nEND_PROGRAM\n";
  stc::Translation t = stc::translate({{"case.st", source}});
  EXPECT_EQ(t.errors, 152) << t.diagnostics.substr(0, 400);
  // Searching backwards from position 0 can match at the very start alone, so a result of 0 means
  // the report begins with this text. The error in the first program's body must therefore come
  // before the 150 errors in the declarations below it.
  EXPECT_EQ(t.diagnostics.rfind("case.st:3:1: error: 'COUNTR' is not declared; did you mean "
                                "'COUNTER'?\nCOUNTR := 1;\n^\n",
                                0),
            0u)
      << t.diagnostics.substr(0, 400);
  // 152 errors less the 100 shown.
  EXPECT_NE(t.diagnostics.find("error: 52 more errors not shown\n"), std::string::npos);
  // A short source, so that the line with the NUL falls within the errors shown and its printed
  // form can be checked.
  stc::Translation nul =
      stc::translate({{"case.st", "PROGRAM P\nVAR X : INT; END_VAR\nX := 1;" +
                                      std::string(1, '\0') + " Y := 2;\nEND_PROGRAM\n"}});
  EXPECT_EQ(nul.diagnostics.find('\0'), std::string::npos);
  // The NUL is printed as a question mark, one character for one byte. The rest of the line stays
  // visible, and the undeclared Y behind the NUL is still found.
  EXPECT_NE(nul.diagnostics.find("X := 1;? Y := 2;\n"), std::string::npos) << nul.diagnostics;
  EXPECT_NE(nul.diagnostics.find("error: 'Y' is not declared"), std::string::npos)
      << nul.diagnostics;
}

// Literals at the edges of every type's range: the last value in is accepted, the first one out
// refused with the type's name (the ranges of docs/st.md).
struct EdgeCase {
  // Both literals are written as they stand in the source, with a type prefix where a plain
  // literal would not do. The type also goes into the test's name, behind the index of the case,
  // since a type occurs several times in the list.
  const char* type;
  const char* inside;
  const char* outside;
};

// The limits of DATE and DT come from signed 32-bit seconds since 1970. The last second is
// 2038-01-19 03:14:07, so midnight of the 19th fits and midnight of the 20th does not. The first
// is 1901-12-13 20:45:52, so midnight of the 13th lies before it and the 14th is the first DATE
// accepted.
class LiteralEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(LiteralEdges, TheLastValueInIsAcceptedAndTheFirstOutRefused) {
  const EdgeCase& c = GetParam();
  // The literal is the initial value of the one variable, and the body is an empty statement, so
  // nothing else in the program can cause an error.
  auto program = [&](const std::string& literal) {
    return "PROGRAM P\nVAR X : " + std::string(c.type) + " := " + literal +
           "; END_VAR\n;\nEND_PROGRAM\n";
  };
  stc::Translation in = stc::translate({{"case.st", program(c.inside)}});
  EXPECT_TRUE(in.ok) << c.type << " " << c.inside << "\n" << in.diagnostics;
  stc::Translation out = stc::translate({{"case.st", program(c.outside)}});
  EXPECT_FALSE(out.ok) << c.type << " " << c.outside;
  // Exactly one error: a refused literal must not cause further messages about the declaration it
  // stands in.
  EXPECT_EQ(out.errors, 1) << out.diagnostics;
  // A search for the type's name, since the wording of the message differs between the types.
  EXPECT_NE(out.diagnostics.find(c.type), std::string::npos) << out.diagnostics;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Types, LiteralEdges, ::testing::Values(
    EdgeCase{"SINT", "-128", "-129"}, EdgeCase{"SINT", "127", "128"},
    EdgeCase{"INT", "-32768", "-32769"}, EdgeCase{"INT", "32767", "32768"},
    EdgeCase{"DINT", "-2147483648", "-2147483649"}, EdgeCase{"DINT", "2147483647", "2147483648"},
    EdgeCase{"LINT", "-9223372036854775808", "-9223372036854775809"},
    EdgeCase{"LINT", "9223372036854775807", "9223372036854775808"},
    EdgeCase{"USINT", "0", "-1"}, EdgeCase{"USINT", "255", "256"},
    EdgeCase{"UINT", "65535", "65536"}, EdgeCase{"UDINT", "4294967295", "4294967296"},
    EdgeCase{"ULINT", "18446744073709551615", "ULINT#-1"},
    EdgeCase{"BYTE", "16#FF", "16#100"}, EdgeCase{"WORD", "16#FFFF", "16#1_0000"},
    EdgeCase{"DWORD", "16#FFFF_FFFF", "16#1_0000_0000"},
    EdgeCase{"LWORD", "16#FFFF_FFFF_FFFF_FFFF", "LWORD#-1"},
    EdgeCase{"BOOL", "BOOL#1", "BOOL#2"},
    EdgeCase{"REAL", "3.4028234E38", "3.4028236E38"}, EdgeCase{"REAL", "-3.4028234E38", "-3.5E38"},
    EdgeCase{"REAL", "REAL#3.4028234E38", "REAL#1.0E39"},
    EdgeCase{"TIME", "T#2147483647s999ms", "T#2147483648s"},
    EdgeCase{"TIME", "T#-2147483648s", "T#-2147483648s1ns"},
    EdgeCase{"DATE", "D#2038-01-19", "D#2038-01-20"}, EdgeCase{"DATE", "D#1901-12-14", "D#1901-12-13"},
    EdgeCase{"TOD", "TOD#23:59:59.999999999", "TOD#24:00:00"},
    EdgeCase{"DT", "DT#2038-01-19-03:14:07", "DT#2038-01-19-03:14:08"},
    EdgeCase{"DT", "DT#1901-12-13-20:45:52", "DT#1901-12-13-20:45:51.999"}),
    [](const auto& info) { return std::to_string(info.index) + "_" + info.param.type; });
// clang-format on

// Nesting and chains are bounded apart, and so is the depth of the tree they build together:
// parentheses each holding a chain of 499 '+' translate up to the depth limit (1000 levels), and
// the program beyond it is refused at the operator that passes it, not by a stack overflow.
std::string nested_chains(int levels) {
  // Builds the expression from the inside out: each round puts the expression so far at the head
  // of a new chain and closes it in parentheses. As '+' groups to the left, the earlier expression
  // ends up at the bottom of the new chain, so the depths add up: two levels give 2 * 499 = 998
  // operators on one path.
  std::string e = "1";
  for (int i = 0; i < levels; ++i) {
    std::string chain = "(" + e;
    for (int j = 0; j < 499; ++j) chain += " + 1";
    e = chain + ")";
  }
  return "PROGRAM P\nVAR X : LINT; END_VAR\nX := " + e + ";\nEND_PROGRAM\n";
}

TEST(TranslatorLimits, TheDepthOfAnExpressionTreeIsBounded) {
  // 998 operators deep, just under the limit of 1000. Neither the nesting nor a chain may be
  // refused on its own account at this size.
  stc::Translation two = stc::translate({{"case.st", nested_chains(2)}});
  EXPECT_TRUE(two.ok) << two.diagnostics.substr(0, 300);
  stc::Translation forty = stc::translate({{"case.st", nested_chains(40)}});
  EXPECT_FALSE(forty.ok);
  // Forty levels hold 19960 operators, but the program is refused once, not again for each
  // operator above the limit.
  EXPECT_EQ(forty.errors, 1);
  // Column 4046 is the 1000th '+'. Before it stand 'X := ' (5), 40 opening parentheses, the first
  // 1, 999 times ' + 1' (3996), the two parentheses closed after 499 and 998 operators, and one
  // space: 5 + 40 + 1 + 3996 + 2 + 1 = 4045.
  EXPECT_EQ(forty.diagnostics.rfind("case.st:3:4046: error: expression is too deep (more than 1000 "
                                    "levels of operators and calls); split it\n",
                                    0),
            0u)
      << forty.diagnostics.substr(0, 300);
}

// Every name of the variable list is the path of its row's cell: a nested instance's rows carry
// their whole path (NEST.INNER.Q, not INNER.Q), in the order of the debug table; an element's
// subscripts (A[1], M[1,2]) stand where its path has the element's slot (.at[0]). The cells of one
// record (a program instance, the globals of the configuration or of the resource) carry one
// prefix of their own: none for the only program instance, its name for one of several, the
// configuration's (and resource's) name for the globals.
TEST(VariableList, EveryNameIsItsRowsPath) {
  // A folder that cannot be opened gives an empty loop instead of an exception; the count of
  // programs at the end turns that into a failure.
  std::error_code error;
  int programs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(ORLINTA_SOURCE_DIR) / "tests/st/programs", error)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second argument names the application, so its variable list is the output file
    // case.vars.csv looked for below.
    stc::Translation t = stc::translate({{"case.st", text}}, "case");
    ASSERT_TRUE(t.ok) << entry.path() << "\n" << t.diagnostics;
    // Both stay empty if the translation gives no file of that name. The checks on the number of
    // rows then fail, so a renamed output cannot pass unnoticed.
    std::string rows, list;
    for (const stc::OutputFile& f : t.files) {
      if (f.name == "debug_table_rows.h") rows = f.text;
      if (f.name == "case.vars.csv") list = f.text;
    }
    std::vector<std::pair<std::string, std::string>> paths;  // record, path in it
    // Picks the record and the path in it out of a table row. A row of the form
    // '{&RES0__INSTANCE0.v_NEST.v_INNER.v_Q, 3}' gives the record RES0__INSTANCE0 and, after the
    // v_ at the start of each part is removed, the path NEST.INNER.Q.
    const std::regex row(R"(\{&([A-Z0-9_]+)\.([A-Za-z0-9_.\[\]]+), \d+\})");
    for (std::sregex_iterator m(rows.begin(), rows.end(), row), e; m != e; ++m) {
      // The cells' C++ names are the variables' names behind a prefix of their own.
      std::string path = std::regex_replace((*m)[2].str(), std::regex(R"((^|\.)v_)"), "$1");
      // A slot counts from 0 while a subscript counts from the array's declared lower bound, so
      // the two numbers may differ. Both sides are reduced to empty brackets: the test checks
      // where the subscript stands, not its value.
      path = std::regex_replace(path, std::regex(R"(\.at\[\d+\])"), "[]");
      paths.emplace_back((*m)[1].str(), path);
    }
    std::map<std::string, std::string> prefix_of;  // record: the prefix of its rows' names
    std::istringstream lines(list);
    std::string line;
    // Reads past the header line, so that index 0 is the first variable.
    std::getline(lines, line);
    size_t index = 0;
    for (; std::getline(lines, line); ++index) {
      // index,name,type and, in some lists, length, retain and values.
      std::vector<std::string> fields = orl_test::csv_fields(line);
      // Stops the test when the list has more lines than the table has rows, before paths is read
      // beyond its end.
      ASSERT_LT(index, paths.size()) << entry.path() << ": " << line;
      EXPECT_EQ(fields[0], std::to_string(index));
      // The pattern takes a whole subscript list, so M[1,2] becomes M[] just as A[1] becomes A[].
      const std::string name = std::regex_replace(fields[1], std::regex(R"(\[[-0-9,]+\])"), "[]");
      const auto& [record, path] = paths[index];
      // Must hold before the subtraction below, which would wrap around for a name shorter than
      // its path.
      ASSERT_GE(name.size(), path.size()) << entry.path() << ": " << line;
      // The name must end in the complete path. A list that gave INNER.Q for the path NEST.INNER.Q
      // would already fail the length check.
      EXPECT_EQ(name.substr(name.size() - path.size()), path) << entry.path() << ": " << line;
      std::string prefix = name.substr(0, name.size() - path.size());
      // emplace leaves an entry that exists unchanged and returns it. The first row of a record
      // therefore sets the prefix, and the later rows of that record are compared with it.
      EXPECT_EQ(prefix_of.emplace(record, prefix).first->second, prefix)
          << entry.path() << ": " << line;
    }
    // The loop has ruled out too many lines; this rules out too few.
    EXPECT_EQ(index, paths.size()) << entry.path();
    EXPECT_GT(index, 0u) << entry.path();
    // Two records with the same prefix could give two different cells the same name, so a prefix
    // already in the set fails the test.
    std::set<std::string> distinct;
    for (const auto& [record, prefix] : prefix_of) {
      EXPECT_TRUE(distinct.insert(prefix).second) << entry.path() << ": " << record;
      // With no second instance in the lists, the first one needs no prefix to tell its names
      // apart.
      if (record == "RES0__INSTANCE0" && !prefix_of.count("RES0__INSTANCE1")) {
        EXPECT_EQ(prefix, "") << entry.path() << ": the only instance's names are as they were";
      }
    }
    ++programs;
  }
  // Keeps the test from passing without having looked at enough programs, for instance when the
  // folder was not found.
  EXPECT_GE(programs, 6);
}

TEST(TranslatorCommand, OnErrorExitsOneAndWritesNothing) {
  namespace fs = std::filesystem;
  fs::path out = fs::temp_directory_path() / ("orlinta-stc-out-" + std::to_string(getpid()));
  // A folder left by an earlier process with the same id would make the last check of this test
  // fail, as that check takes the folder's existence as proof of writing.
  fs::remove_all(out);
  std::string err;
  int code = run_translator(
      out.string(), "PROGRAM P\nVAR A : INT; END_VAR\nB := 1;\nA := TRUE;\nEND_PROGRAM\n", &err);
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("input.st:3:1: error: 'B' is not declared; did you mean 'A'?\nB := 1;\n^\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("input.st:4:6: error: type mismatch: cannot convert BOOL to INT"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("2 errors\n"), std::string::npos) << err;
  // Not even the output folder itself is created.
  EXPECT_FALSE(fs::exists(out)) << "nothing is written on error";
}

// A warning does not stop the translation: it is printed, the exit code is 0 and the files are
// written.
TEST(TranslatorCommand, PrintsAWarningAndStillWritesTheFiles) {
  namespace fs = std::filesystem;
  fs::path out = fs::temp_directory_path() / ("orlinta-stc-warn-" + std::to_string(getpid()));
  // The folder is removed first so that the list found afterwards must come from this run.
  fs::remove_all(out);
  std::string err;
  int code = run_translator(
      out.string(), "PROGRAM P\nVAR START AT %IX0.0 : BOOL; END_VAR\nSTART := TRUE;\nEND_PROGRAM\n",
      &err);
  EXPECT_EQ(code, 0) << err;
  EXPECT_NE(err.find("input.st:3:1: warning: the program writes 'START', located at the input "
                     "%IX0.0; inputs come from outside the program\n"),
            std::string::npos)
      << err;
  // The word must not occur anywhere in the output, so a closing line that counted the warning as
  // an error would fail as well.
  EXPECT_EQ(err.find("error"), std::string::npos) << err;
  EXPECT_TRUE(fs::exists(out / "input.vars.csv"));
  fs::remove_all(out);
}

TEST(TranslatorCommand, WritesTheApplicationFiles) {
  namespace fs = std::filesystem;
  fs::path out = fs::temp_directory_path() / ("orlinta-stc-ok-" + std::to_string(getpid()));
  // Leftover files would spoil the count of directory entries below.
  fs::remove_all(out);
  std::string err;
  int code = run_translator(
      out.string(), "PROGRAM P\nVAR A : INT; T : TON; END_VAR\nA := A + 1;\nEND_PROGRAM\n", &err);
  EXPECT_EQ(code, 0) << err;
  for (const char* name :
       {"program0.h", "program0.cpp", "resource0.cpp", "debug_table_rows.h", "input.vars.csv"}) {
    EXPECT_TRUE(fs::exists(out / name)) << name;
  }
  // Together with the five names found above, a count of five means there is no other entry in the
  // folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 5)
      << "these five files only";
  std::ifstream csv(out / "input.vars.csv");
  std::string text((std::istreambuf_iterator<char>(csv)), std::istreambuf_iterator<char>());
  // Fixes the format and the order of the list: variables in the order of declaration, with the
  // rows of an instance in the place of the instance. T takes rows 1 to 8, including the implicit
  // EN and ENO and the internal RUNNING and START, which a program cannot read from outside.
  EXPECT_EQ(text,
            "index,name,type,written\n0,A,INT,1\n1,T.EN,BOOL,1\n2,T.ENO,BOOL,1\n3,T.IN,BOOL,1\n"
            "4,T.PT,TIME,1\n5,T.RUNNING,BOOL,1\n6,T.START,TIME,1\n7,T.Q,BOOL,1\n8,T.ET,TIME,1\n");
  fs::remove_all(out);
}

}  // namespace
