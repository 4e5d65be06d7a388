// plchost's decoding of trace blocks, its CSV and its timing diagram, from blocks made up here;
// the diagram is read back lane by lane as a viewer would see it. Also the check of what kind of
// file a library path names.
#include <gtest/gtest.h>

#include <cstring>

#include "host/plchost/binary_format.h"
#include "host/plchost/output/console_lines.h"
#include "host/plchost/output/csv_file.h"
#include "host/plchost/output/svg_file.h"
#include "host/plchost/trace_rows.h"
#include "tests/host/plchost_runner.h"
#include "tests/host/svg_lanes.h"

namespace plchost {
namespace {

Variable column(uint32_t index, const char* name, const char* type) {
  Variable variable{};
  variable.index = index;
  variable.name = name;
  variable.type = find_value_type(type);
  return variable;
}

TEST(TraceBlocks, DecodeMixedTypesInRegistrationOrder) {
  std::vector<Variable> columns = {column(0, "ON", "BOOL"),      column(1, "N", "INT"),
                                   column(2, "LABEL", "STRING"), column(3, "BIG", "LINT"),
                                   column(4, "R", "REAL"),       column(5, "FLAGS", "BYTE")};
  std::vector<uint8_t> block = {1, 0xfe, 0xff, 3, 'a', 'b', 'c'};
  for (int i = 0; i < 8; ++i) block.push_back(i == 0 ? 5 : 0);
  float real = 2.5f;
  block.resize(block.size() + 4);
  std::memcpy(block.data() + block.size() - 4, &real, 4);
  block.push_back(0xa5);
  TraceRow row = decode_block(columns, block.data(), static_cast<uint32_t>(block.size()));
  EXPECT_EQ(row.values, (std::vector<std::string>{"TRUE", "-2", "abc", "5", "2.5", "16#A5"}));
  EXPECT_EQ(shown_value(*columns[2].type, row.values[2]), "'abc'");
  EXPECT_EQ(shown_value(*columns[2].type, "\xC3\xA9\n"), "'\\xC3\\xA9\\x0A'");
  EXPECT_EQ(shown_value(*columns[1].type, "-2"), "-2");

  // A block cut by the runtime's size limit: the values that did not fit are missing, the
  // decoder reads nothing past the block.
  TraceRow cut = decode_block(columns, block.data(), 5);
  EXPECT_EQ(cut.values, (std::vector<std::string>{"TRUE", "-2", "", "", "", ""}));
  TraceRow empty = decode_block(columns, nullptr, 0);
  EXPECT_EQ(empty.values[0], "");
  // A length byte beyond the string capacity is read as 126 characters at most.
  std::vector<uint8_t> odd(1 + 126, 'x');
  odd[0] = 200;
  TraceRow clipped = decode_block({column(0, "S", "STRING")}, odd.data(), 127);
  EXPECT_EQ(clipped.values[0], std::string(126, 'x'));
}

std::vector<TraceRow> rows_of(const std::vector<Variable>& columns,
                              const std::vector<std::vector<int>>& levels,
                              const std::vector<std::vector<bool>>& forced, uint32_t first_tick) {
  std::vector<TraceRow> rows;
  for (size_t r = 0; r < levels.size(); ++r) {
    TraceRow row;
    row.tick = first_tick + static_cast<uint32_t>(r);
    row.time_ns = 20000000LL * row.tick;
    for (size_t c = 0; c < columns.size(); ++c) {
      row.values.push_back(levels[r][c] < 0 ? "" : (levels[r][c] ? "TRUE" : "FALSE"));
      row.forced.push_back(forced[r][c]);
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(TimingDiagram, LanesShowEachTicksLevelAndForcedStretches) {
  std::vector<Variable> columns = {column(0, "IN", "BOOL"), column(1, "COUNT", "INT"),
                                   column(2, "OUT", "BOOL")};
  // COUNT is not a BOOL: it gets no lane. OUT misses one value (a cut block).
  std::vector<std::vector<int>> levels = {{0, 0, 0},  {1, 0, 0}, {1, 0, 1}, {0, 0, 1},
                                          {0, 0, -1}, {1, 0, 0}, {1, 0, 0}};
  std::vector<std::vector<bool>> forced = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 1},
                                           {0, 0, 1}, {1, 0, 0}, {1, 0, 0}};
  std::vector<TraceRow> rows = rows_of(columns, levels, forced, 41);
  orl_test::SvgDiagram diagram = orl_test::read_svg(render_timing_svg("t", columns, rows));
  ASSERT_EQ(diagram.lanes.size(), 2u);
  EXPECT_EQ(diagram.lanes[0].name, "IN");
  EXPECT_EQ(diagram.lanes[1].name, "OUT");
  EXPECT_EQ(diagram.first_tick, 41);
  for (size_t lane = 0; lane < 2; ++lane) {
    size_t c = lane == 0 ? 0 : 2;
    for (const TraceRow& row : rows) {
      double x = diagram.x_of_tick_middle(row.tick);
      int expected = row.values[c].empty() ? -1 : (row.values[c] == "TRUE");
      EXPECT_EQ(orl_test::SvgDiagram::level_at(diagram.lanes[lane], x), expected)
          << diagram.lanes[lane].name << " tick " << row.tick;
      EXPECT_EQ(orl_test::SvgDiagram::forced_at(diagram.lanes[lane], x), row.forced[c])
          << diagram.lanes[lane].name << " tick " << row.tick;
    }
  }
  EXPECT_EQ(diagram.lanes[0].forced.size(), 2u);  // two stretches: ticks 42-44 and 46-47
  // Nothing at all: a valid diagram that says so.
  std::string empty = render_timing_svg("t", columns, {});
  EXPECT_EQ(orl_test::read_svg(empty).lanes.size(), 2u);
  EXPECT_NE(empty.find("nothing to draw: no trace block arrived"), std::string::npos);
  EXPECT_NE(empty.find(">t  (no blocks)</text>"), std::string::npos);
}

TEST(TimingDiagram, NumbersAsAnalogTracesAndTheTitleCountsTheBlocks) {
  std::vector<Variable> columns = {column(0, "ON", "BOOL"), column(1, "COUNT", "INT"),
                                   column(2, "LEVEL", "REAL"), column(3, "NAME", "STRING")};
  const std::vector<std::string> counts = {"-5", "0", "", "15", "15", "3"};
  const std::vector<std::string> levels = {"0.5", "1.5", "1", "1", "0.5", "1.25"};
  std::vector<TraceRow> rows;
  for (size_t r = 0; r < counts.size(); ++r) {
    rows.push_back({static_cast<uint32_t>(10 + r),
                    0,
                    {r % 2 ? "TRUE" : "FALSE", counts[r], levels[r], "x"},
                    {false, r == 3, false, false}});
  }
  std::string svg = render_timing_svg("demo", columns, rows);
  EXPECT_NE(svg.find(">demo  (6 blocks, ticks 10-15)</text>"), std::string::npos) << svg;
  orl_test::SvgDiagram diagram = orl_test::read_svg(svg);
  ASSERT_EQ(diagram.lanes.size(), 1u);
  ASSERT_EQ(diagram.analog.size(), 2u);  // COUNT and LEVEL; NAME is a STRING and not drawn
  EXPECT_EQ(diagram.analog[0].name, "COUNT");
  EXPECT_EQ(diagram.analog[0].minimum, -5);
  EXPECT_EQ(diagram.analog[0].maximum, 15);
  EXPECT_EQ(diagram.analog[1].minimum, 0.5);
  EXPECT_EQ(diagram.analog[1].maximum, 1.5);
  for (size_t r = 0; r < rows.size(); ++r) {
    double x = diagram.x_of_tick_middle(rows[r].tick);
    double count = 0;
    // The value read back from the picture, to within the rounding to whole pixels.
    if (counts[r].empty()) {
      EXPECT_FALSE(orl_test::SvgDiagram::value_at(diagram.analog[0], x, &count)) << r;
    } else {
      ASSERT_TRUE(orl_test::SvgDiagram::value_at(diagram.analog[0], x, &count)) << r;
      EXPECT_NEAR(count, std::stod(counts[r]), 0.5) << "tick " << rows[r].tick;
    }
    double level = 0;
    ASSERT_TRUE(orl_test::SvgDiagram::value_at(diagram.analog[1], x, &level)) << r;
    EXPECT_NEAR(level, std::stod(levels[r]), 0.03) << "tick " << rows[r].tick;
    EXPECT_EQ(orl_test::SvgDiagram::forced_at(diagram.analog[0], x), r == 3);
  }
  // Only STRINGs: nothing to draw, and the picture says so.
  std::string strings = render_timing_svg("s", {column(3, "NAME", "STRING")}, rows);
  EXPECT_NE(strings.find("nothing to draw: no BOOL or numeric variable is traced"),
            std::string::npos);
}

TEST(TraceCsv, OneRowPerBlockAsItArrivesWithTheForcedNames) {
  std::vector<Variable> columns = {column(0, "IN", "BOOL"), column(1, "L", "STRING")};
  std::string dir = orl_test::scratch_dir("csv");
  std::string error;
  CsvTraceWriter csv;
  ASSERT_TRUE(csv.open(dir + "/t.csv", columns, false, &error)) << error;
  EXPECT_EQ(orl_test::read_file(dir + "/t.csv"), "tick,time_s,IN,L,forced\n");
  csv.write({7, 140000000, {"TRUE", "a,b"}, {true, false}});
  // Written before the next block arrives: nothing is kept back.
  EXPECT_EQ(orl_test::read_file(dir + "/t.csv"),
            "tick,time_s,IN,L,forced\n7,0.140,TRUE,\"a,b\",IN\n");
  // STRINGs as they are: UTF-8 stays UTF-8, no IEC quotes; a row shorter than the columns (a
  // block cut by the runtime) leaves the rest empty.
  csv.write({8, 160000000, {"FALSE", "caf\xC3\xA9 \"x\""}, {true, true}});
  csv.write({9, 180000000, {"TRUE"}, {false}});
  ASSERT_TRUE(csv.close(&error)) << error;
  EXPECT_EQ(csv.rows(), 3u);
  EXPECT_EQ(orl_test::read_file(dir + "/t.csv"),
            "tick,time_s,IN,L,forced\n"
            "7,0.140,TRUE,\"a,b\",IN\n"
            "8,0.160,FALSE,\"caf\xC3\xA9 \"\"x\"\"\",IN L\n"
            "9,0.180,TRUE,,\n");
  CsvTraceWriter unwritable;
  EXPECT_FALSE(unwritable.open(dir + "/no/such/dir/t.csv", columns, false, &error));
  EXPECT_NE(error.find("cannot write"), std::string::npos);
  EXPECT_EQ(format_cycle_time(500000, true), "0.000500");
  EXPECT_EQ(format_cycle_time(3600000000000LL, false), "3600.000");
}

TEST(BinaryFormat, NamesWhatTheFileIs) {
  std::string dir = orl_test::scratch_dir("formats");
  std::vector<uint8_t> elf(64, 0);
  std::memcpy(elf.data(),
              "\x7f"
              "ELF",
              4);
  elf[4] = 2;
  elf[16] = 3;    // shared object
  elf[18] = 183;  // AArch64: no build of plchost here runs it
  std::vector<uint8_t> pe(0x80, 0);
  pe[0] = 'M';
  pe[1] = 'Z';
  pe[0x3c] = 0x40;
  std::memcpy(pe.data() + 0x40, "PE\0\0", 4);
  pe[0x44] = 0x64;  // x86-64
  pe[0x45] = 0x86;
  pe[0x40 + 22] = 0x02;
  pe[0x40 + 23] = 0x20;  // DLL
  orl_test::write_file(dir + "/arm.so", std::string(elf.begin(), elf.end()));
  orl_test::write_file(dir + "/x64.dll", std::string(pe.begin(), pe.end()));
  orl_test::write_file(dir + "/notes.txt", "just text\n");
  EXPECT_NE(check_binary_format(dir + "/notes.txt").find("not a shared library"),
            std::string::npos);
#if defined(_WIN32)
  EXPECT_NE(check_binary_format(dir + "/arm.so").find("Linux shared library"), std::string::npos);
  EXPECT_NE(check_binary_format(dir + "/x64.dll").find("wrong architecture"), std::string::npos);
#else
  EXPECT_NE(check_binary_format(dir + "/arm.so").find("wrong architecture"), std::string::npos);
  EXPECT_NE(check_binary_format(dir + "/x64.dll").find("Windows DLL"), std::string::npos);
#endif
}

}  // namespace
}  // namespace plchost
