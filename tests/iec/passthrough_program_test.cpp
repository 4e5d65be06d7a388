// The pass-through application driven through its cells and flags bytes, over the hand-written
// application and over the one translated from apps/passthrough/passthrough.st.
#include <gtest/gtest.h>

#include <string>

#include "iec/iec_types.h"
#include "runtime/export.h"
#include "tests/support/debug_rows.h"
#include "tests/support/plc_library.h"
namespace pass {
#include "apps/passthrough/program0.h"
}

namespace {
using pass::PROGRAM0;

// The parameter is the name of the library to load, so each test below runs once per
// implementation and must hold for both.
class PassThrough : public ::testing::TestWithParam<const char*> {};

// Binds one loaded library to its program instance and cycle function. config_init__ runs last in
// the constructor, so a test starts from the initial cell values.
struct PassApp {
  explicit PassApp(const char* library) : lib(library) {
    program = lib.var<PROGRAM0>("RES0__INSTANCE0");
    body = lib.fn<void(PROGRAM0*)>("PROGRAM0_body__");
    lib.api().config_init__();
  }
  void cycles(int n) {
    for (int i = 0; i < n; ++i) body(program);
  }
  // Writes the value directly after setting the bit; other flag bits stay as they were. While the
  // bit is set, the program's own writes to the cell are skipped.
  static void force(Cell<BOOL>& cell, BOOL value) {
    cell.flags |= FLAG_FORCED;
    cell.value = value;
  }
  // Clears only the forced bit. The value stays until something writes the cell again. The cast is
  // there because ~ promotes its operand to int.
  static void release(Cell<BOOL>& cell) { cell.flags &= static_cast<uint8_t>(~FLAG_FORCED); }

  orl_test::PlcLibrary lib;
  PROGRAM0* program;
  void (*body)(PROGRAM0*);
};

TEST_P(PassThrough, WithoutForcingNothingChanges) {
  PassApp app(GetParam());
  app.cycles(10);
  const PROGRAM0& p = *app.program;
  // One sum covers four cells: a single TRUE among them makes it non-zero.
  EXPECT_EQ(p.PASS_IN.value + p.PASS_OUT.value + p.FB0.IN.value + p.FB0.OUT.value, 0);
  EXPECT_EQ(p.FB0.EN.value, 1);
  EXPECT_EQ(p.FB0.ENO.value, 1);
}

TEST_P(PassThrough, ForcedInputTravelsToTheOutputInOneCycleAndStaysAfterRelease) {
  PassApp app(GetParam());
  PROGRAM0& p = *app.program;
  PassApp::force(p.PASS_IN, 1);
  // A single call carries the 1 through PASS_IN, FB0.IN, FB0.OUT and PASS_OUT, which works only if
  // the body feeds the block, runs it and then copies its output, in that order.
  app.cycles(1);
  EXPECT_EQ(p.FB0.IN.value, 1);
  EXPECT_EQ(p.FB0.OUT.value, 1);
  EXPECT_EQ(p.PASS_OUT.value, 1);
  PassApp::release(p.PASS_IN);
  app.cycles(3);
  EXPECT_EQ(p.PASS_IN.value, 1) << "the program never writes PASS_IN";
  EXPECT_EQ(p.PASS_OUT.value, 1);
}

TEST_P(PassThrough, ForcedBlockInputOverridesTheProgram) {
  PassApp app(GetParam());
  PROGRAM0& p = *app.program;
  PassApp::force(p.FB0.IN, 1);
  app.cycles(2);
  EXPECT_EQ(p.PASS_IN.value, 0);
  EXPECT_EQ(p.FB0.IN.value, 1);
  EXPECT_EQ(p.FB0.OUT.value, 1);
  EXPECT_EQ(p.PASS_OUT.value, 1);
}

TEST_P(PassThrough, DisabledBlockKeepsItsOutput) {
  PassApp app(GetParam());
  PROGRAM0& p = *app.program;
  PassApp::force(p.PASS_IN, 1);
  // Brings the outputs to 1 before the block is disabled, so a kept output can be told from a
  // cleared one.
  app.cycles(1);
  PassApp::force(p.FB0.EN, 0);
  PassApp::force(p.PASS_IN, 0);
  app.cycles(2);
  EXPECT_EQ(p.FB0.ENO.value, 0);
  EXPECT_EQ(p.FB0.OUT.value, 1) << "the disabled block keeps its last output";
  EXPECT_EQ(p.PASS_OUT.value, 1) << "PASS_OUT keeps following FB0.OUT";
  EXPECT_EQ(p.FB0.IN.value, 0) << "the program still feeds the block's input";
}

TEST_P(PassThrough, ForcedOutputKeepsItsValueWhileTheBlockRuns) {
  PassApp app(GetParam());
  PROGRAM0& p = *app.program;
  PassApp::force(p.PASS_OUT, 1);
  app.cycles(1);
  EXPECT_EQ(p.FB0.OUT.value, 0);
  EXPECT_EQ(p.PASS_OUT.value, 1);
  PassApp::force(p.PASS_IN, 1);
  // Now the forced value is the opposite of the block's output again, so a copy that ignored the
  // force would show in either half of the test.
  PassApp::force(p.PASS_OUT, 0);
  app.cycles(1);
  EXPECT_EQ(p.FB0.OUT.value, 1);
  EXPECT_EQ(p.PASS_OUT.value, 0);
}

TEST_P(PassThrough, DebugTableNamesEveryCellAsABoolValueCell) {
  PassApp app(GetParam());
  const PROGRAM0& p = *app.program;
  const void* cells[] = {&p.PASS_IN, &p.PASS_OUT, &p.FB0.EN, &p.FB0.ENO, &p.FB0.IN, &p.FB0.OUT};
  auto rows = orl_test::debug_rows(app.lib);
  // Must be an ASSERT: the loop runs to rows.size() and would read past the end of cells if the
  // table had more than six rows.
  ASSERT_EQ(rows.size(), 6u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].cell_ptr, cells[i]) << i;
    EXPECT_EQ(rows[i].type_code, 15u) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Libraries, PassThrough, ::testing::Values("passplc", "passplc_st"),
                         [](const auto& info) { return std::string(info.param); });
}  // namespace
