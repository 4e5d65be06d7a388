// The remote I/O of --modbus-io: the variable list's location and written columns, IEC locations,
// the FILE format with every fault at its line, and how the inputs are grouped into requests. The
// devices themselves are tested against a pymodbus simulator (tests/remote_io).
#include "host/plchost/remote_io/remote_io_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/plchost/remote_io/device_link.h"
#include "host/plchost/remote_io/io_location.h"
#include "host/plchost/variable_list.h"

namespace plchost {
namespace {

// Bits %IX0.0..%IX0.7 and %QX0.0..%QX0.3, words %IW2, %QW0, a DINT at %ID4, a STRING at %IW9 and
// a memory word; WORD_OUT is written by the program.
const char kList[] =
    "index,name,type,location,written\n"
    "0,I0,BOOL,%IX0.0,\n1,I1,BOOL,%IX0.1,\n2,I2,BOOL,%IX0.2,\n3,I3,BOOL,%IX0.3,\n"
    "4,I4,BOOL,%IX0.4,\n5,I5,BOOL,%IX0.5,\n6,I6,BOOL,%IX0.6,\n7,I7,BOOL,%IX0.7,\n"
    "8,Q0,BOOL,%QX0.0,1\n9,Q1,BOOL,%QX0.1,1\n10,Q2,BOOL,%QX0.2,1\n11,Q3,BOOL,%QX0.3,1\n"
    "12,WORD_IN,WORD,%IW2,\n13,WORD_OUT,WORD,%QW0,1\n14,COUNT_IN,DINT,%ID4,\n"
    "15,TEXT_IN,STRING,%IW9,\n16,MEMORY,INT,%MW10,\n17,FREE,INT,,\n18,LEVEL_IN,INT,%IX1.0,\n";

// The checks here are EXPECT because gtest's ASSERT macros need a function that returns void. A
// parse failure is therefore recorded, and the calling test goes on with whatever the list then
// holds.
VariableList located_list() {
  VariableList list;
  std::string error;
  EXPECT_TRUE(list.parse(kList, "t.vars.csv", &error)) << error;
  return list;
}

TEST(RemoteIoLocations, TheListCarriesLocationAndWrittenByTheirNames) {
  VariableList list;
  std::string error;
  // The columns are found by name: written before location here.
  ASSERT_TRUE(list.parse("index,name,type,written,location\n0,A,BOOL,1,%ix0.3\n1,B,INT,,\n",
                         "x.vars.csv", &error))
      << error;
  // The row spells the location %ix0.3, so this also checks that the list stores it in upper case.
  EXPECT_EQ(list.find("A")->location, "%IX0.3");
  EXPECT_TRUE(list.find("A")->written);
  EXPECT_EQ(list.find("B")->location, "");
  EXPECT_FALSE(list.find("B")->written);
  EXPECT_FALSE(list.parse("index,name,type,written\n0,A,BOOL,yes\n", "x.vars.csv", &error));
  EXPECT_NE(error.find("x.vars.csv:2: written is 1, 0 or empty, not 'yes'"), std::string::npos)
      << error;
  // Since columns are found by name, a name that occurs twice would leave open which field counts.
  // The header itself is refused, although the row below it has the right number of fields.
  EXPECT_FALSE(list.parse("index,name,type,location,location\n0,A,BOOL,,\n", "x.vars.csv", &error));
  EXPECT_NE(error.find("header"), std::string::npos) << error;
}

TEST(RemoteIoLocations, AreReadAsAreaSizeAndAddress) {
  // Each pair holds a spelling and its canonical form, which is blank where the spelling must be
  // refused. Letters become upper case and leading zeros go, so %IW02 turns into %IW2. The bit
  // number belongs to X alone, is required there and ends at 7: %IX3, %IX0.8 and %IW2.1 all fail.
  const std::pair<const char*, const char*> cases[] = {
      {"%IX0.3", "%IX0.3"}, {"%qx1.0", "%QX1.0"}, {"%IW02", "%IW2"},  {"%QB0", "%QB0"},
      {"%ID4", "%ID4"},     {"%ML1", "%ML1"},     {"%IX0.8", ""},     {"%IW2.1", ""},
      {"%IX3", ""},         {"%AX0.0", ""},       {"%I0.0", ""},      {"IW2", ""},
      {"%IW", ""},          {"%IW-1", ""},        {"%IW99999999", ""}};
  for (const auto& [text, canonical] : cases) {
    IoLocation location;
    bool parsed = parse_io_location(text, &location);
    EXPECT_EQ(parsed, *canonical != '\0') << text;
    // After a refusal only the return value is checked, so the test makes no demand on what the
    // location holds then.
    if (parsed) {
      EXPECT_EQ(location.text(), canonical) << text;
    }
  }
  // Stepping a bit location carries into the next byte after bit 7, so %IX0.7 is followed by
  // %IX1.0. The other sizes have no bit part, and their index just goes up by one, from %QW9 to
  // %QW10.
  IoLocation bit;
  ASSERT_TRUE(parse_io_location("%IX0.7", &bit));
  ASSERT_TRUE(next_io_location(&bit));
  EXPECT_EQ(bit.text(), "%IX1.0");
  IoLocation word;
  ASSERT_TRUE(parse_io_location("%QW9", &word));
  ASSERT_TRUE(next_io_location(&word));
  EXPECT_EQ(word.text(), "%QW10");
}

// The text mixes forms that must all be accepted: a byte order mark before the first comment,
// keywords in either case, an IPv6 host in brackets, a comment after a declaration, and device
// addresses given as a range or as the first address only.
TEST(RemoteIoFile, DevicesAndRangesBecomePoints) {
  VariableList list = located_list();
  RemoteIoPlan plan;
  std::string error;
  ASSERT_TRUE(
      parse_remote_io("\xEF\xBB\xBF# racks\n"
                      "device rack1 127.0.0.1:1502 unit 3 period 50ms timeout 0.5s\n"
                      "DEVICE rack2 [::1]:502   # defaults\n"
                      "%IX0.0..%IX0.7 <- rack1 discrete 0..7\n"
                      "%QX0.0..%QX0.3 -> rack2 coil 16\n"
                      "%IW2 <- rack1 input-register 3\n"
                      "%ID4 <- rack2 holding 20..21\n"
                      "%QW0 -> rack1 HOLDING 10\n",
                      "io.txt", list, &plan, &error))
      << error;
  ASSERT_EQ(plan.devices.size(), 2u);
  EXPECT_EQ(device_title(plan.devices[0]), "rack1 (127.0.0.1:1502 unit 3)");
  EXPECT_EQ(plan.devices[0].period_ms, 50u);
  EXPECT_EQ(plan.devices[0].timeout_ms, 500u);
  // rack2 gives no settings, so this and the next two checks pin the defaults: unit 1, a period of
  // 100 ms and a time-out of 1000 ms.
  EXPECT_EQ(device_title(plan.devices[1]), "rack2 ([::1]:502 unit 1)");
  EXPECT_EQ(plan.devices[1].period_ms, 100u);
  EXPECT_EQ(plan.devices[1].timeout_ms, 1000u);
  // A range becomes one point per location, in file order: 8 input bits at indices 0 to 7, 4 coils
  // at 8 to 11, then %IW2 at 12, %ID4 at 13 and %QW0 at 14. The indices used below rest on this
  // order.
  ASSERT_EQ(plan.points.size(), 15u);
  const RemotePoint& last_bit = plan.points[7];
  EXPECT_EQ(last_bit.variable.name, "I7");
  EXPECT_EQ(last_bit.address, 7u);
  EXPECT_TRUE(last_bit.input);
  const RemotePoint& coil = plan.points[11];
  EXPECT_EQ(coil.variable.name, "Q3");
  // The device is an index into plan.devices, so 1 is rack2.
  EXPECT_EQ(coil.device, 1u);
  // The mapping names only coil 16 for its first location. Q3 is the fourth, which gives 16 + 3 =
  // 19.
  EXPECT_EQ(coil.address, 19u);
  EXPECT_FALSE(coil.input);
  const RemotePoint& count = plan.points[13];
  EXPECT_EQ(count.variable.name, "COUNT_IN");
  EXPECT_EQ(count.table, DeviceTable::kHoldingRegister);
  EXPECT_EQ(count.span, 2u);  // a DINT: two registers
  EXPECT_EQ(plan.points[14].location.text(), "%QW0");
}

TEST(RemoteIoFile, EveryFaultIsRefusedAtItsLine) {
  const char* device = "device d 127.0.0.1:1502\n";
  const std::pair<std::string, const char*> cases[] = {
      {"device d 127.0.0.1\n%IW2 <- d holding 0\n", "io.txt:1: the device address is HOST:PORT"},
      {"device d 127.0.0.1:0\n", "io.txt:1: the device address is HOST:PORT"},
      {"device d no host:1\n", "io.txt:1: want: device NAME HOST:PORT"},
      {"device 1d 127.0.0.1:1\n", "io.txt:1: a device name is letters"},
      {"device d 127.0.0.1:1 unit 248\n", "io.txt:1: the unit id is a number from 0 to 247"},
      {"device d 127.0.0.1:1 period 5ms\n", "io.txt:1: the poll period is 10ms to 60s"},
      {"device d 127.0.0.1:1 period 50\n", "io.txt:1: the poll period"},
      {"device d 127.0.0.1:1 timeout 11s\n", "io.txt:1: the time-out is 10ms to 10s"},
      {"device d 127.0.0.1:1 colour red\n", "io.txt:1: a device takes unit, period and timeout"},
      {"device d 127.0.0.1:1 unit 1 unit 2\n", "io.txt:1: unit is given twice"},
      {std::string(device) + device, "io.txt:2: device 'd' is declared twice"},
      {std::string(device) + "%IW2 <- e holding 0\n", "io.txt:2: unknown device 'e'"},
      {std::string(device) + "%IW2 = d holding 0\n", "io.txt:2: want: LOCATION"},
      {std::string(device) + "%IW2 <- d holding\n", "io.txt:2: want: LOCATION"},
      {std::string(device) + "%IX0.0 -> d coil 0\n", "io.txt:2: %IX0.0 is an input"},
      {std::string(device) + "%QX0.0 <- d coil 0\n", "io.txt:2: %QX0.0 is an output"},
      {std::string(device) + "%MW10 <- d holding 0\n", "io.txt:2: %MW10 is memory"},
      {std::string(device) + "%QX0.0 -> d discrete 0\n", "discrete inputs are read-only"},
      {std::string(device) + "%QW0 -> d input-register 0\n", "input registers are read-only"},
      {std::string(device) + "%IW2 <- d discrete 0\n", "io.txt:2: %IW2 is not a bit"},
      {std::string(device) + "%IX0.0 <- d holding 0\n", "io.txt:2: %IX0.0 is a bit"},
      {std::string(device) + "%IX0.0 <- d register 0\n", "io.txt:2: the table is discrete"},
      {std::string(device) + "%IW7 <- d holding 0\n", "io.txt:2: no variable is at %IW7"},
      {std::string(device) + "%QX0.2..%QX0.5 -> d coil 0\n", "io.txt:2: no variable is at %QX0.4"},
      {std::string(device) + "%IX0.7..%IX0.1 <- d discrete 0\n", "does not run upwards"},
      {std::string(device) + "%IX0.0..%IW2 <- d discrete 0\n", "does not run upwards"},
      {std::string(device) + "%IX0.0..%IX0.7 <- d discrete 0..6\n",
       "io.txt:2: %IX0.0..%IX0.7 takes discrete 0..7, not ..6"},
      {std::string(device) + "%IW2 <- d holding 65536\n", "the device address is a number"},
      {std::string(device) + "%ID4 <- d holding 65535\n", "beyond the device's address 65535"},
      {std::string(device) + "%IX1.0 <- d discrete 0\n", "LEVEL_IN at %IX1.0 is INT"},
      {std::string(device) + "%IW9 <- d holding 0\n", "TEXT_IN at %IW9 is a STRING"},
      {std::string(device) + "%IX0.0 <- d discrete 0\n%IX0.0 <- d coil 4\n",
       "io.txt:3: %IX0.0 is already read from device d"},
      {std::string(device) + "%QX0.0..%QX0.1 -> d coil 4\n%QX0.2 -> d coil 5\n",
       "io.txt:3: coil 5 of d is already written from %QX0.1"},
      {std::string(device) + "device e 127.0.0.1:1\n%IW2 <- d holding 0\n",
       "io.txt:2: device e maps nothing"},
      {std::string(device) + "%IW2 <- d offline\n", "io.txt:2: an offline flag is one input bit"},
      {std::string(device) + "%QX0.0 <- d offline\n", "io.txt:2: an offline flag is one input bit"},
      {std::string(device) + "%IX0.0 <- e offline\n", "io.txt:2: unknown device 'e'"},
      {std::string(device) + "%IX1.0 <- d offline\n", "LEVEL_IN at %IX1.0 is INT: an offline flag"},
      {std::string(device) + "%IX0.0 <- d discrete 0\n%IX0.0 <- d offline\n",
       "io.txt:3: %IX0.0 is already read from device d"},
      {"# nothing\n", "io.txt: no device"},
  };
  VariableList list = located_list();
  for (const auto& [text, expected] : cases) {
    // The plan and the message are new for each case, so text left by an earlier fault cannot
    // satisfy a later check.
    RemoteIoPlan plan;
    std::string error;
    EXPECT_FALSE(parse_remote_io(text, "io.txt", list, &plan, &error)) << text;
    EXPECT_NE(error.find(expected), std::string::npos) << text << "got: " << error;
  }
}

// Sets only what the grouping of requests looks at. The variable, its location and the device keep
// their defaults, so a test that needs a value type has to set it afterwards, as the write test
// does.
RemotePoint point(DeviceTable table, uint16_t address, uint16_t span, bool input) {
  RemotePoint made;
  made.table = table;
  made.address = address;
  made.span = span;
  made.input = input;
  return made;
}

TEST(RemoteIoRequests, InputsInARowAreReadTogether) {
  using T = DeviceTable;
  std::vector<RemotePoint> points = {
      point(T::kDiscreteInput, 1, 1, true),
      point(T::kDiscreteInput, 0, 1, true),
      point(T::kDiscreteInput, 3, 1, true),  // a gap: another request
      point(T::kCoil, 2, 1, true),
      point(T::kCoil, 3, 1, false),  // an output
      point(T::kHoldingRegister, 0, 2, true),
      point(T::kHoldingRegister, 2, 120, true),
      point(T::kHoldingRegister, 122, 4, true),  // 126 registers: beyond one request
      point(T::kInputRegister, 1, 1, true),
      point(T::kInputRegister, 1, 1, true),
  };
  std::vector<ReadBlock> blocks = plan_read_blocks(points);
  struct Expected {
    T table;
    uint16_t address;
    uint16_t count;
    // Indices into the points passed in, ordered by address rather than by their place in that
    // list: discrete input 0 is point 1 and input 1 is point 0, hence {1, 0}.
    std::vector<size_t> points;
  };
  // Blocks come out grouped by table, with input registers ahead of holding registers although the
  // points list them the other way round. Registers 0..1 and 2..121 join into 122; the next 4
  // would make 126, and a Modbus read returns at most 125, so they start a new block. The two
  // points at input register 1 share one block with a count of 1. Coil 3 is an output and stays
  // out, though it adjoins coil 2.
  const Expected expected[] = {
      {T::kDiscreteInput, 0, 2, {1, 0}},
      {T::kDiscreteInput, 3, 1, {2}},
      {T::kCoil, 2, 1, {3}},
      {T::kInputRegister, 1, 1, {8, 9}},
      {T::kHoldingRegister, 0, 122, {5, 6}},
      {T::kHoldingRegister, 122, 4, {7}},
  };
  // This has to stop the test on a mismatch, because the loop runs over blocks and would index
  // past the end of expected if there were more of them.
  ASSERT_EQ(blocks.size(), std::size(expected));
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].table, expected[i].table) << i;
    EXPECT_EQ(blocks[i].address, expected[i].address) << i;
    EXPECT_EQ(blocks[i].count, expected[i].count) << i;
    EXPECT_EQ(blocks[i].points, expected[i].points) << i;
  }
}

TEST(RemoteIoRequests, OutputsInARowAreWrittenTogether) {
  using T = DeviceTable;
  std::vector<RemotePoint> points = {
      point(T::kCoil, 17, 1, false),
      point(T::kCoil, 16, 1, false),
      point(T::kCoil, 19, 1, false),  // after a gap
      point(T::kHoldingRegister, 10, 2, false),
      point(T::kHoldingRegister, 12, 1, false),
  };
  // The values below are raw bytes, and the type tells how to turn them into coils or registers,
  // so every point gets one before the runs are planned.
  for (size_t i = 0; i < 3; ++i) points[i].variable.type = find_value_type("BOOL");
  points[3].variable.type = find_value_type("DINT");
  points[4].variable.type = find_value_type("WORD");
  // Each pair is an index into points and that variable's bytes, least significant first: 78 56 34
  // 12 is the DINT 0x12345678, and cd ab is the WORD 0xabcd.
  const std::vector<std::pair<size_t, std::vector<uint8_t>>> values = {
      {0, {1}}, {1, {0}}, {2, {1}}, {3, {0x78, 0x56, 0x34, 0x12}}, {4, {0xcd, 0xab}}};
  std::vector<WriteRun> runs = plan_write_runs(points, values);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].address, 16u);
  // The words follow the addresses, not the order of the values: coil 16 is point 1 with value 0,
  // coil 17 is point 0 with value 1. Coil 18 is not mapped, so coil 19 needs a run of its own;
  // bridging the gap would write a coil that no variable owns.
  EXPECT_EQ(runs[0].words, (std::vector<uint16_t>{0, 1}));
  EXPECT_EQ(runs[0].points, (std::vector<size_t>{1, 0}));
  EXPECT_EQ(runs[1].address, 19u);
  EXPECT_EQ(runs[1].words, (std::vector<uint16_t>{1}));
  // The DINT most significant word first, as plchost's Modbus server lays it out.
  EXPECT_EQ(runs[2].table, T::kHoldingRegister);
  // The DINT fills registers 10 and 11 and the WORD register 12, so variables of different types
  // share one run when their addresses adjoin.
  EXPECT_EQ(runs[2].words, (std::vector<uint16_t>{0x1234, 0x5678, 0xabcd}));
}

}  // namespace
}  // namespace plchost
