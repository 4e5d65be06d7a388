// The toggle application driven through its cells and flags bytes: inputs written into the loaded
// library's RES0__INSTANCE0, one cycle per PROGRAM0_body__ call. Every test runs over the
// hand-written application and over the one translated from apps/toggle/toggle.st.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "iec/iec_types.h"
#include "runtime/export.h"
#include "tests/support/debug_rows.h"
#include "tests/support/plc_library.h"
namespace toggle {
#include "apps/toggle/program0.h"
}

namespace {
using toggle::FBTOGGLE;
using toggle::PROGRAM0;

// The libraries of the toggle application: hand-written and translated from Structured Text.
const char* const kToggleLibraries[] = {"toggleplc", "toggleplc_st"};

// Binds one loaded library to its program instance and entry points. init is kept beside body
// because the retain test calls it again with a chosen retain argument.
struct ToggleApp {
  explicit ToggleApp(const char* library) : lib(library) {
    program = lib.var<PROGRAM0>("RES0__INSTANCE0");
    init = lib.fn<void(PROGRAM0*, BOOL)>("PROGRAM0_init__");
    body = lib.fn<void(PROGRAM0*)>("PROGRAM0_body__");
    lib.api().config_init__();
  }
  void cycle() { body(program); }
  // T is deduced from both the cell and the value, and the two must agree. That is why callers
  // write BOOL{1}: a plain 1 would deduce int and not compile.
  template <typename T>
  static void force(Cell<T>& cell, T value) {
    cell.flags |= FLAG_FORCED;
    cell.value = value;
  }

  orl_test::PlcLibrary lib;
  PROGRAM0* program;
  void (*init)(PROGRAM0*, BOOL);
  void (*body)(PROGRAM0*);
};

// One cycle: the inputs before it, the outputs after it.
struct Step {
  // Scenario rows fill these fields by position, so their order must match the column heading
  // above the table. For example {0, 1, 0, 1, 1, 1, 1} raises A_IN1 and B_IN and expects all three
  // outputs TRUE.
  BOOL master_in, a_in1, a_in2, b_in;
  BOOL master_on, a_out, b_out;
};

// The steps run in order on one application, so a row's expected outputs depend on the rows before
// it. The name becomes part of the test name, where GoogleTest accepts only letters, digits and
// underscores.
struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

// Pairs a library with a scenario: two libraries and five scenarios give ten tests, each with its
// own freshly initialised application.
class ToggleScenario : public ::testing::TestWithParam<std::tuple<const char*, Scenario>> {};

TEST_P(ToggleScenario, OutputsFollowTheToggleRules) {
  ToggleApp app(std::get<0>(GetParam()));
  ASSERT_TRUE(app.lib.loaded());
  PROGRAM0& p = *app.program;
  int n = 0;
  for (const Step& s : std::get<1>(GetParam()).steps) {
    p.MASTER_IN.value = s.master_in;
    p.A_IN1.value = s.a_in1;
    p.A_IN2.value = s.a_in2;
    p.B_IN.value = s.b_in;
    // Master takes effect on A and B within the same call. In
    // MasterTurningOffClearsBothOutputsInThatCycle, cycle 1 turns master on, cycle 2 flips A and B
    // to 1, and the second master rise in cycle 3 drops all three outputs at once. An input
    // already high when master turns on counts as a rise, so both outputs flip in that cycle too.
    app.cycle();
    SCOPED_TRACE(::testing::Message() << "cycle " << ++n);
    EXPECT_EQ(p.MASTER_ON.value, s.master_on);
    EXPECT_EQ(p.A_OUT.value, s.a_out);
    EXPECT_EQ(p.B_OUT.value, s.b_out);
  }
}

//                 MASTER_IN A_IN1 A_IN2 B_IN -> MASTER_ON A_OUT B_OUT
INSTANTIATE_TEST_SUITE_P(
    Cases, ToggleScenario,
    ::testing::Combine(::testing::ValuesIn(kToggleLibraries),
                       ::testing::Values(Scenario{"MasterHeldFlipsOnceAndTheNextEdgeFlipsBack",
                                                  {{1, 0, 0, 0, 1, 0, 0},
                                                   {1, 0, 0, 0, 1, 0, 0},
                                                   {1, 0, 0, 0, 1, 0, 0},
                                                   {0, 0, 0, 0, 1, 0, 0},
                                                   {1, 0, 0, 0, 0, 0, 0}}},
                                         Scenario{"OutputsStayFalseWhileMasterIsOff",
                                                  {{0, 1, 0, 1, 0, 0, 0},
                                                   {0, 0, 0, 0, 0, 0, 0},
                                                   {0, 1, 1, 1, 0, 0, 0},
                                                   {0, 0, 1, 0, 0, 0, 0}}},
                                         Scenario{"HeldInputsCountAsAnEdgeWhenMasterTurnsOn",
                                                  {{0, 1, 0, 1, 0, 0, 0},
                                                   {1, 1, 0, 1, 1, 1, 1},
                                                   {0, 1, 0, 1, 1, 1, 1}}},
                                         Scenario{"MasterTurningOffClearsBothOutputsInThatCycle",
                                                  {{1, 0, 0, 0, 1, 0, 0},
                                                   {0, 1, 0, 1, 1, 1, 1},
                                                   {1, 1, 0, 1, 0, 0, 0},
                                                   {0, 1, 0, 1, 0, 0, 0}}},
                                         Scenario{"OnlyARiseOfTheOrOfBothInputsFlipsA",
                                                  {{1, 0, 0, 0, 1, 0, 0},
                                                   {0, 1, 0, 0, 1, 1, 0},
                                                   {0, 1, 1, 0, 1, 1, 0},
                                                   {0, 0, 1, 0, 1, 1, 0},
                                                   {0, 0, 0, 0, 1, 1, 0},
                                                   {0, 0, 1, 0, 1, 0, 0},
                                                   {0, 0, 1, 1, 1, 0, 1},
                                                   {0, 0, 1, 0, 1, 0, 1},
                                                   {0, 0, 1, 1, 1, 0, 0}}})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

class ToggleLibrary : public ::testing::TestWithParam<const char*> {};

TEST_P(ToggleLibrary, ForcedMasterResetHoldsEverythingInReset) {
  ToggleApp app(GetParam());
  PROGRAM0& p = *app.program;
  // Forced before the first cycle, so the rise of MASTER_IN in that cycle, which would otherwise
  // turn master on, already meets the reset.
  ToggleApp::force(p.TOGGLE_MASTER.RESET, BOOL{1});
  for (BOOL in : {1, 0, 1, 0}) {
    p.MASTER_IN.value = in;
    p.A_IN1.value = in;
    p.B_IN.value = in;
    app.cycle();
    EXPECT_EQ(p.MASTER_ON.value, 0);
    EXPECT_EQ(p.A_OUT.value, 0);
    EXPECT_EQ(p.B_OUT.value, 0);
    // With master off, toggle A is itself held in reset, which is how one forced cell keeps all
    // the outputs at 0.
    EXPECT_EQ(p.TOGGLE_A.RESET.value, 1);
  }
}

TEST_P(ToggleLibrary, ForcedOutputSkipsOnlyTheCopyIntoIt) {
  ToggleApp app(GetParam());
  PROGRAM0& p = *app.program;
  p.MASTER_IN.value = 1;
  app.cycle();
  ToggleApp::force(p.A_OUT, BOOL{0});
  p.A_IN1.value = 1;
  app.cycle();
  EXPECT_EQ(p.TOGGLE_A.OUT.value, 1) << "toggle A keeps running";
  EXPECT_EQ(p.A_OUT.value, 0) << "the forced output keeps its value";
  // The input has to go low for a cycle first, because a held input flips the toggle only once.
  // The next rise then takes TOGGLE_A.OUT from 1 back to 0.
  p.A_IN1.value = 0;
  app.cycle();
  p.A_IN1.value = 1;
  app.cycle();
  EXPECT_EQ(p.TOGGLE_A.OUT.value, 0);
  EXPECT_EQ(p.A_OUT.value, 0);
}

TEST_P(ToggleLibrary, ForcedEnableFalseFreezesTheBlock) {
  ToggleApp app(GetParam());
  PROGRAM0& p = *app.program;
  p.MASTER_IN.value = 1;
  app.cycle();
  p.A_IN1.value = 1;
  app.cycle();
  // The block is frozen with its output at 1, so a block that cleared its output when disabled
  // would fail the checks below.
  ASSERT_EQ(p.A_OUT.value, 1);
  ToggleApp::force(p.TOGGLE_A.EN, BOOL{0});
  // Copied after EN is forced but before any disabled cycle, so it holds the state the block must
  // keep.
  FBTOGGLE before = p.TOGGLE_A;
  // A_IN1 is 1 at this point, so the sequence starts with 0 to produce real edges. An enabled
  // block would flip to 0 in the second cycle and back to 1 in the fourth, so checking only at the
  // end would miss it; the checks run after every cycle.
  for (BOOL in : {0, 1, 0, 1}) {
    p.A_IN1.value = in;
    app.cycle();
    EXPECT_EQ(p.TOGGLE_A.ENO.value, 0);
    EXPECT_EQ(p.TOGGLE_A.OUT.value, before.OUT.value);
    EXPECT_EQ(p.TOGGLE_A.EDGE.value, before.EDGE.value) << "locals do not change";
    EXPECT_EQ(p.TOGGLE_A.IN_PREV.value, before.IN_PREV.value);
    EXPECT_EQ(p.A_OUT.value, 1) << "A_OUT keeps copying the frozen output";
  }
  // A forced ENO is not written either.
  ToggleApp::force(p.TOGGLE_A.ENO, BOOL{1});
  // EN is still forced to 0, so this cycle would write ENO as 0 if the force on ENO were ignored.
  app.cycle();
  EXPECT_EQ(p.TOGGLE_A.ENO.value, 1);
}

TEST_P(ToggleLibrary, InitialValuesAndRetainFlags) {
  ToggleApp app(GetParam());
  PROGRAM0& p = *app.program;
  // Views the instance as raw bytes so that every flags byte can be reached without naming its
  // cell. This relies on each cell being one value byte followed by one flags byte, which puts the
  // flags at odd offsets; a wider cell type in PROGRAM0 would break the loops below.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&p);
  // After config_init__: everything FALSE except EN and ENO of the three instances; no flag set.
  for (const FBTOGGLE* t : {&p.TOGGLE_A, &p.TOGGLE_B, &p.TOGGLE_MASTER}) {
    EXPECT_EQ(t->EN.value, 1);
    EXPECT_EQ(t->ENO.value, 1);
    EXPECT_EQ(t->IN.value + t->RESET.value + t->OUT.value + t->EDGE.value + t->IN_PREV.value, 0);
  }
  for (size_t i = 1; i < sizeof(PROGRAM0); i += 2) EXPECT_EQ(bytes[i], 0) << "flags byte " << i;

  // retain TRUE sets FLAG_RETAIN in every flags byte, embedded instances included, and keeps a
  // forced bit where it was.
  p.B_IN.flags = FLAG_FORCED;
  // Calls the program's init directly, since config_init__ takes no retain argument. The forced
  // bit set just before shows that init adds to the flags rather than overwriting them.
  app.init(&p, 1);
  for (size_t i = 1; i < sizeof(PROGRAM0); i += 2) {
    EXPECT_TRUE(bytes[i] & FLAG_RETAIN) << "flags byte " << i;
  }
  EXPECT_EQ(p.B_IN.flags, FLAG_FORCED | FLAG_RETAIN);
  // retain FALSE leaves every flags byte as it is.
  app.init(&p, 0);
  EXPECT_EQ(p.B_IN.flags, FLAG_FORCED | FLAG_RETAIN);
  // An exact comparison: the cell of an embedded instance carries the retain bit and nothing else,
  // even after the second init.
  EXPECT_EQ(p.TOGGLE_MASTER.OUT.flags, FLAG_RETAIN);
}

#define CELL(member) offsetof(PROGRAM0, member)
// Expands to seven comma-separated offsets, so it fits only inside an initialiser list. The order
// is that of the debug table rows, with the locals EDGE and IN_PREV ahead of OUT.
#define BLOCK(b) \
  CELL(b.EN), CELL(b.ENO), CELL(b.IN), CELL(b.RESET), CELL(b.EDGE), CELL(b.IN_PREV), CELL(b.OUT)

TEST_P(ToggleLibrary, DebugTableNamesEveryCellAsABoolValueCell) {
  ToggleApp app(GetParam());
  const size_t offsets[] = {CELL(MASTER_IN), CELL(MASTER_ON),     CELL(A_IN1), CELL(A_IN2),
                            CELL(A_OUT),     CELL(B_IN),          CELL(B_OUT), BLOCK(TOGGLE_A),
                            BLOCK(TOGGLE_B), BLOCK(TOGGLE_MASTER)};
  auto rows = orl_test::debug_rows(app.lib);
  // Seven program cells plus three blocks of seven give 28. It must be an ASSERT, because the loop
  // indexes offsets by row number.
  ASSERT_EQ(rows.size(), 28u);
  for (size_t i = 0; i < rows.size(); ++i) {
    // Rows are matched by position, so reordering the table fails here even if every cell is still
    // listed. Row 7, for instance, must be TOGGLE_A.EN and row 14 TOGGLE_B.EN.
    EXPECT_EQ(rows[i].cell_ptr, reinterpret_cast<uint8_t*>(app.program) + offsets[i]) << i;
    EXPECT_EQ(rows[i].type_code, 15u) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Libraries, ToggleLibrary, ::testing::ValuesIn(kToggleLibraries),
                         [](const auto& info) { return std::string(info.param); });
}  // namespace
