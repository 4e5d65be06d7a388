// The Modbus map: the default layout, map files and their faults, the register image of each kind
// of value and the range check of written values.
#include "host/plchost/modbus/modbus_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/plchost/modbus/modbus_located.h"
#include "host/plchost/variable_list.h"

namespace {

using plchost::ModbusTable;

// Puts the three-column header before the rows, so the rows carry their own index and line ends. A
// parse failure is reported with the parser's error but does not stop the test: the list is
// returned as it stands and later checks may fail because of it.
plchost::VariableList list_of(const std::string& rows) {
  plchost::VariableList list;
  std::string error;
  EXPECT_TRUE(list.parse("index,name,type\n" + rows, "list", &error)) << error;
  return list;
}

// BOOLs, numbers and a STRING are interleaved on purpose, so a layout that kept one running
// address for both tables, or left a hole for the STRING, would show.
const char* kMixed =
    "0,RUN,BOOL\n1,SPEED,UINT\n2,LABEL,STRING\n3,COUNT,UDINT\n4,STOP,BOOL\n5,TOTAL,LINT\n"
    "6,SMALL,SINT\n7,SINCE,TIME\n";

TEST(ModbusMap, DefaultPutsBoolsInCoilsAndNumbersInHoldingRegistersInListOrder) {
  plchost::ModbusMap map = plchost::default_modbus_map(list_of(kMixed));
  struct Expected {
    const char* name;
    ModbusTable table;
    uint16_t address;
    uint16_t span;
  };
  // The holding addresses are a running sum of the spans: SPEED takes 0, COUNT 1-2, TOTAL 3-6,
  // SMALL 7 and SINCE 8-11. Coils count on their own, so STOP is 1 although three variables stand
  // between it and RUN.
  const Expected expected[] = {
      {"RUN", ModbusTable::kCoil, 0, 1},      {"SPEED", ModbusTable::kHolding, 0, 1},
      {"COUNT", ModbusTable::kHolding, 1, 2}, {"STOP", ModbusTable::kCoil, 1, 1},
      {"TOTAL", ModbusTable::kHolding, 3, 4}, {"SMALL", ModbusTable::kHolding, 7, 1},
      {"SINCE", ModbusTable::kHolding, 8, 4},
  };
  // Fatal on a mismatch, because the loop below indexes expected by the map's size.
  ASSERT_EQ(map.entries.size(), std::size(expected));  // the STRING is left out
  for (size_t i = 0; i < map.entries.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(map.entries[i].variable.name, expected[i].name);
    EXPECT_EQ(map.entries[i].table, expected[i].table);
    EXPECT_EQ(map.entries[i].address, expected[i].address);
    EXPECT_EQ(map.entries[i].span, expected[i].span);
  }
  EXPECT_EQ(map.coil_count, 2u);
  // A table's count is one past its highest mapped address: SINCE starts at 8 and takes 4, which
  // gives 12.
  EXPECT_EQ(map.holding_count, 12u);
  // A lookup finds an entry by an address inside its span, not just its first: 5 is the third of
  // TOTAL's registers 3-6. Register 12 is the first one past SINCE.
  EXPECT_EQ(map.at(ModbusTable::kHolding, 5)->variable.name, "TOTAL");
  EXPECT_EQ(map.at(ModbusTable::kHolding, 12), nullptr);
}

TEST(ModbusMap, FileReplacesTheDefaultAndMayPlaceStrings) {
  plchost::ModbusMap map;
  std::string error;
  // The entries keep the order of the file, so entries[0] is LABEL although RUN has the lower
  // address. RUN also shows that a BOOL may lie in a holding register.
  ASSERT_TRUE(plchost::parse_modbus_map(
      "name,table,address\n# comment\nLABEL,holding,100\nSTOP,coil,7\nRUN,holding,0\n", "m.csv",
      list_of(kMixed), &map, &error))
      << error;
  ASSERT_EQ(map.entries.size(), 3u);
  // A STRING is 127 bytes, and two bytes to a register round up to 64. From address 100 that ends
  // the holding table at 164.
  EXPECT_EQ(map.entries[0].span, 64);
  EXPECT_EQ(map.holding_count, 164u);
  EXPECT_EQ(map.coil_count, 8u);
  EXPECT_EQ(map.at(ModbusTable::kCoil, 3), nullptr);  // a gap
  EXPECT_EQ(map.at(ModbusTable::kHolding, 0)->variable.name, "RUN");
}

// What --modbus-map prints is a map file: read back, it gives the same map, and an HMI finds each
// variable's type, registers, word order and access in it. Comments may stand anywhere, also
// after the fields, and a byte-order mark (dropped by the file reader) before the header. An
// element's name keeps the comma between its indices (M[1,2]).
TEST(ModbusMap, PrintedMapReadsBackAndTakesComments) {
  // The quotes around M[1,2] belong to the variable list's CSV and keep the comma out of the
  // column split; they are not part of the name.
  plchost::VariableList list = list_of(std::string(kMixed) +
                                       "8,TIMER.Q,BOOL\n9,TIMER.ET,TIME\n10,\"M[1,2]\",INT\n"
                                       "11,VALVES[3].Q,BOOL\n");
  plchost::ModbusMap printed = plchost::default_modbus_map(list);
  std::string text = plchost::format_modbus_map(printed);
  EXPECT_NE(text.find("COUNT,holding,1,UDINT,2,msw-first,read-write\n"), std::string::npos) << text;
  // A block's own variables are read-only unless the map opens them.
  EXPECT_NE(text.find("TIMER.Q,coil,2,BOOL,1,,read\n"), std::string::npos) << text;
  // The name is printed without quotes, as a quote before the comma would break this match. The
  // map parser therefore has to take the comma inside the brackets as part of the name when the
  // text is read back below.
  EXPECT_NE(text.find("M[1,2],holding,"), std::string::npos) << text;
  plchost::ModbusMap read_back;
  std::string error;
  ASSERT_TRUE(plchost::parse_modbus_map(text, "printed", list, &read_back, &error)) << error;
  ASSERT_EQ(read_back.entries.size(), printed.entries.size());
  for (size_t i = 0; i < printed.entries.size(); ++i) {
    EXPECT_EQ(read_back.entries[i].variable.name, printed.entries[i].variable.name);
    EXPECT_EQ(read_back.entries[i].address, printed.entries[i].address);
    EXPECT_EQ(read_back.entries[i].writable, printed.entries[i].writable);
  }
  // The map was read under the source name "printed" and still gives the same fingerprint, so the
  // fingerprint follows from the entries and not from where they came.
  EXPECT_EQ(plchost::modbus_map_fingerprint(read_back), plchost::modbus_map_fingerprint(printed));
  // Parses into the map that already holds the printed entries; the size of 2 below shows that a
  // parse replaces them and does not add to them. The empty fields skip type, register count and
  // word order, so that only the access is given.
  ASSERT_TRUE(
      plchost::parse_modbus_map("# panel 3\nname,table,address # header\n"
                                "TIMER.Q,coil,0,,,,read-write  # opened for the panel\n"
                                "\n  # the speed\nSPEED,holding,0,,,,read\n",
                                "m.csv", list, &read_back, &error))
      << error;
  ASSERT_EQ(read_back.entries.size(), 2u);
  EXPECT_TRUE(read_back.entries[0].writable);
  EXPECT_FALSE(read_back.entries[1].writable);
  // Another address, type or access is another fingerprint.
  EXPECT_NE(plchost::modbus_map_fingerprint(read_back), plchost::modbus_map_fingerprint(printed));
}

TEST(ModbusMap, FileFaultsNameTheLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"NOPE,coil,0\n", "m.csv:1: unknown variable 'NOPE'"},
      {"RUN,inputs,0\n", "m.csv:1: the table is coil, discrete, holding or input"},
      {"SPEED,coil,0\n", "m.csv:1: SPEED is UINT: only BOOL variables can be coils"},
      {"RUN,coil,x\n", "m.csv:1: the address is a number"},
      {"TOTAL,holding,65533\n", "m.csv:1: the address is a number from 0 to 65532"},
      {"RUN,coil,0\nRUN,coil,1\n", "m.csv:2: RUN is mapped twice"},
      {"COUNT,holding,4\nTOTAL,holding,5\n", "m.csv:2: TOTAL overlaps COUNT at holding 4"},
      {"RUN,coil\n", "m.csv:1: want name,table,address"},
      {"COUNT,holding,0,DINT\n", "m.csv:1: the map says COUNT is DINT, the variable list UDINT"},
      {"COUNT,holding,0,UDINT,4\n", "m.csv:1: COUNT takes 2 registers, not 4"},
      {"COUNT,holding,0,,,lsw-first\n", "m.csv:1: the word order is msw-first"},
      {"COUNT,holding,0,,,,sometimes\n", "m.csv:1: the access is read or read-write"},
      {"# nothing\n", "m.csv: maps no variable"},
  };
  for (const Case& c : cases) {
    plchost::ModbusMap map;
    std::string error;
    EXPECT_FALSE(plchost::parse_modbus_map(c.text, "m.csv", list_of(kMixed), &map, &error))
        << c.text;
    // rfind from position 0 is a prefix test: the message must begin with the expected text and
    // may go on after it.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
  }
}

// As list_of, with the location and written columns. Each row needs all five fields, empty ones
// included: "0,RUN,BOOL,," has neither a location nor the mark that the program writes it.
plchost::VariableList located_list_of(const std::string& rows) {
  plchost::VariableList list;
  std::string error;
  EXPECT_TRUE(list.parse("index,name,type,location,written\n" + rows, "list", &error)) << error;
  return list;
}

// Each kind of location at its table and address, read-only where the docs say so; a variable
// without a location is not in the map.
TEST(ModbusMap, LocatedVariablesLieAtTheirLocations) {
  struct Expected {
    // The list row without its index, which the loop below puts in front.
    const char* row;
    ModbusTable table;
    uint16_t address;
    uint16_t span;
    bool writable;
  };
  // A bit address is byte * 8 + bit, so %IX1.3 is 11. Wider locations count in their own size:
  // %QD4 is 4 * 2 = 8 and %QL3 is 3 * 4 = 12, while a byte takes a whole register under its own
  // number. Inputs in registers and all memory start at 1000, so %ID3 is 1000 + 6 and %MX2.1 is
  // 1000 + 17. The writable rows are memory that the program does not write.
  const Expected expected[] = {
      {"START,BOOL,%IX0.0,", ModbusTable::kDiscreteInput, 0, 1, false},
      {"LIMIT,BOOL,%IX1.3,", ModbusTable::kDiscreteInput, 11, 1, false},
      {"LEVEL,INT,%IW2,", ModbusTable::kInputRegister, 1002, 1, false},
      {"RAW,BYTE,%IB3,", ModbusTable::kInputRegister, 1003, 1, false},
      {"FLOW,REAL,%ID3,", ModbusTable::kInputRegister, 1006, 2, false},
      {"ENERGY,LREAL,%IL2,", ModbusTable::kInputRegister, 1008, 4, false},
      {"LAMP,BOOL,%QX0.1,", ModbusTable::kCoil, 1, 1, false},  // an output, though not written
      {"PUMP,BOOL,%QX1.3,1", ModbusTable::kCoil, 11, 1, false},
      {"CODE,USINT,%QB0,1", ModbusTable::kHolding, 0, 1, false},
      {"SPEED,INT,%QW5,1", ModbusTable::kHolding, 5, 1, false},
      {"TOTAL,DINT,%QD4,1", ModbusTable::kHolding, 8, 2, false},
      {"COUNTER,LINT,%QL3,1", ModbusTable::kHolding, 12, 4, false},
      {"FLAG,BOOL,%MX2.1,", ModbusTable::kCoil, 1017, 1, true},
      {"DONE,BOOL,%MX0.0,1", ModbusTable::kCoil, 1000, 1, false},  // written
      {"MODE,SINT,%MB1,", ModbusTable::kHolding, 1001, 1, true},
      {"SETPOINT,INT,%MW10,", ModbusTable::kHolding, 1010, 1, true},
      {"GAIN,DINT,%MD4,", ModbusTable::kHolding, 1008, 2, true},
      {"STEPS,UDINT,%MD6,1", ModbusTable::kHolding, 1012, 2, false},
      {"SINCE,TIME,%ML4,", ModbusTable::kHolding, 1016, 4, true},
  };
  std::string rows;
  for (size_t i = 0; i < std::size(expected); ++i) {
    rows += std::to_string(i) + "," + expected[i].row + "\n";
  }
  rows += std::to_string(std::size(expected)) + ",SPARE,INT,,\n";
  plchost::VariableList list = located_list_of(rows);
  EXPECT_TRUE(plchost::has_located_variables(list));
  plchost::ModbusMap map;
  std::string error;
  ASSERT_TRUE(plchost::located_modbus_map(list, &map, &error)) << error;
  ASSERT_EQ(map.entries.size(), std::size(expected));  // SPARE is left out
  for (size_t i = 0; i < map.entries.size(); ++i) {
    SCOPED_TRACE(expected[i].row);
    EXPECT_EQ(map.entries[i].table, expected[i].table);
    EXPECT_EQ(map.entries[i].address, expected[i].address);
    EXPECT_EQ(map.entries[i].span, expected[i].span);
    EXPECT_EQ(map.entries[i].writable, expected[i].writable);
  }
  // Again one past the highest address, whatever the order of the rows: FLAG at coil 1017 gives
  // 1018 although DONE at 1000 comes after it. Holding ends with SINCE, 1016 + 4.
  EXPECT_EQ(map.discrete_count, 12u);
  EXPECT_EQ(map.input_count, 1012u);
  EXPECT_EQ(map.coil_count, 1018u);
  EXPECT_EQ(map.holding_count, 1020u);
  EXPECT_FALSE(plchost::has_located_variables(list_of(kMixed)));
}

TEST(ModbusMap, LocatedVariablesThatShareAnAddressOrDoNotFitAreRefused) {
  // %MD1 covers holding 1002-1003 and so meets %MW3 at 1003; the message gives 1002, where %MD1
  // starts. %QB3 and %QW3 collide because a byte fills the register of its number. The offset of
  // 1000 pushes %MW65000 to 66000 and %MX8191.7 (bit 65535) to 66535, past the last address 65535.
  // The other rows pair a type with a location of another size or kind.
  const std::pair<const char*, const char*> cases[] = {
      {"0,A,BOOL,%QX0.0,\n1,B,BOOL,%QX0.0,\n", "B at %QX0.0 and A at %QX0.0 share coil 0"},
      {"0,A,INT,%MW3,\n1,B,DINT,%MD1,\n", "B at %MD1 and A at %MW3 share holding 1002"},
      {"0,A,INT,%QW3,\n1,B,BYTE,%QB3,\n", "B at %QB3 and A at %QW3 share holding 3"},
      {"0,A,INT,%MW65000,\n", "A at %MW65000 would be holding 66000, beyond"},
      {"0,A,BOOL,%MX8191.7,\n", "A at %MX8191.7 would be coil 66535, beyond"},
      {"0,A,INT,%IX0.0,\n", "A: location '%IX0.0' does not fit the type INT (a bit is a BOOL)"},
      {"0,A,BOOL,%QB0,\n", "A: location '%QB0' does not fit the type BOOL"},
      {"0,A,INT,%MD4,\n", "A: location '%MD4' does not fit the type INT (its size is not"},
      {"0,A,DINT,%MW4,\n", "does not fit the type DINT"},
      {"0,A,TIME,%MD4,\n", "does not fit the type TIME"},
      {"0,A,STRING,%MB0,\n", "does not fit the type STRING"},
  };
  for (const auto& [rows, message] : cases) {
    plchost::ModbusMap map;
    std::string error;
    EXPECT_FALSE(plchost::located_modbus_map(located_list_of(rows), &map, &error)) << rows;
    // Searched anywhere in the message, since some of the expected texts are only its middle part.
    EXPECT_NE(error.find(message), std::string::npos) << error;
  }
  // Inputs and memory of one number are different tables or areas.
  plchost::ModbusMap map;
  std::string error;
  // These land on discrete 0, coil 0, coil 1000, input 1000, holding 0 and holding 1000, so no two
  // meet.
  EXPECT_TRUE(plchost::located_modbus_map(
      located_list_of("0,A,BOOL,%IX0.0,\n1,B,BOOL,%QX0.0,\n2,C,BOOL,%MX0.0,\n3,D,INT,%IW0,\n"
                      "4,E,INT,%QW0,\n5,F,INT,%MW0,\n"),
      &map, &error))
      << error;
}

// Without locations: the variables the program writes turn read-only where they are; the
// addresses stay.
TEST(ModbusMap, WrittenVariablesAreReadOnlyUnlessAMapOpensThem) {
  plchost::VariableList list = located_list_of("0,RUN,BOOL,,\n1,LAMP,BOOL,,1\n2,SPEED,INT,,1\n");
  plchost::ModbusMap map = plchost::default_modbus_map(list);
  ASSERT_EQ(map.entries.size(), 3u);
  EXPECT_TRUE(map.entries[0].writable);
  EXPECT_FALSE(map.entries[1].writable);
  // LAMP keeps the coil after RUN: being written by the program changes the access, not the
  // layout.
  EXPECT_EQ(map.entries[1].address, 1);
  EXPECT_FALSE(map.entries[2].writable);
  std::string error;
  // LAMP's row states its access and that wins over the written mark. SPEED's row leaves it out,
  // so the mark decides and it stays read-only.
  ASSERT_TRUE(plchost::parse_modbus_map("LAMP,coil,0,,,,read-write\nSPEED,holding,0\n", "m.csv",
                                        list, &map, &error))
      << error;
  EXPECT_TRUE(map.entries[0].writable);
  EXPECT_FALSE(map.entries[1].writable);
}

// Map files name the four tables; the input tables are read-only and the status block stays.
TEST(ModbusMap, FilesPlaceDiscreteInputsAndInputRegisters) {
  // START and LEVEL have locations, yet the file below puts them elsewhere: %IX0.0 would be
  // discrete 0 and the file says 5. The rows of a map file decide the address.
  plchost::VariableList list =
      located_list_of("0,START,BOOL,%IX0.0,\n1,LEVEL,INT,%IW2,\n2,RUN,BOOL,,\n3,SPEED,UINT,,\n");
  plchost::ModbusMap map;
  std::string error;
  // The table names come in several spellings, with a space, a hyphen or the short form. LEVEL at
  // 22 takes the first input register after the status block, 0-21.
  ASSERT_TRUE(plchost::parse_modbus_map(
      "START,discrete,5\nLEVEL,input register,22\nRUN,discrete-input,6\nSPEED,input,30\n", "m.csv",
      list, &map, &error))
      << error;
  EXPECT_EQ(map.discrete_count, 7u);
  EXPECT_EQ(map.input_count, 31u);
  // RUN and SPEED are not written by the program and would be writable as a coil or holding
  // register; here the table alone makes them read-only.
  for (const plchost::ModbusEntry& entry : map.entries) EXPECT_FALSE(entry.writable);
  EXPECT_EQ(map.at(ModbusTable::kInputRegister, 22)->variable.name, "LEVEL");
  const std::pair<const char*, const char*> faults[] = {
      {"LEVEL,input,21\n", "m.csv:1: input registers 0-21 are the status block"},
      {"SPEED,discrete,0\n", "m.csv:1: SPEED is UINT: only BOOL variables can be coils or"},
      {"START,discrete,0,,,,read-write\n", "m.csv:1: discrete inputs are read-only"},
      {"LEVEL,input,100,,,,rw\n", "m.csv:1: input registers are read-only"},
      {"RUN,discrete,0\nSTART,discrete,0\n", "m.csv:2: START overlaps RUN at discrete 0"},
  };
  for (const auto& [text, message] : faults) {
    EXPECT_FALSE(plchost::parse_modbus_map(text, "m.csv", list, &map, &error)) << text;
    EXPECT_EQ(error.rfind(message, 0), 0u) << error;
  }
}

TEST(ModbusMap, ValuesReadMostSignificantWordFirstAndWriteBackUnchanged) {
  struct Case {
    const char* type;
    // The byte count matters too: the value read back is compared whole, so a SINT must come back
    // as one byte although its register holds two.
    std::vector<uint8_t> value;  // as the runtime holds it (little-endian)
    std::vector<uint16_t> registers;
  };
  // UDINT 0x12345678 is stored low byte first and goes out as 0x1234, 0x5678. A SINT is
  // sign-extended and a USINT zero-filled to 16 bits. TIME is two 32-bit halves, each with its
  // high word first but seconds before nanoseconds; treated as one 64-bit number like LINT, the
  // 0x20 would come first.
  const Case cases[] = {
      {"UINT", {0x34, 0x12}, {0x1234}},
      {"INT", {0xFE, 0xFF}, {0xFFFE}},
      {"SINT", {0xFB}, {0xFFFB}},  // -5 reads as a signed 16-bit -5
      {"USINT", {0xC8}, {0x00C8}},
      {"BOOL", {0x01}, {0x0001}},
      {"UDINT", {0x78, 0x56, 0x34, 0x12}, {0x1234, 0x5678}},
      {"REAL", {0x00, 0x00, 0x80, 0x3F}, {0x3F80, 0x0000}},  // 1.0
      {"LINT", {8, 7, 6, 5, 4, 3, 2, 1}, {0x0102, 0x0304, 0x0506, 0x0708}},
      {"TIME", {0x10, 0, 0, 0, 0x20, 0, 0, 0}, {0, 0x10, 0, 0x20}},  // seconds, nanoseconds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The lookup returns a pointer that is dereferenced unchecked, so a type added to the table
    // must be one it knows.
    const plchost::ValueType& type = *plchost::find_value_type(c.type);
    std::vector<uint16_t> registers(plchost::register_span(type));
    // Fatal, so that a wrong span does not lead to a conversion into a buffer of the wrong size.
    ASSERT_EQ(registers.size(), c.registers.size());
    plchost::value_to_registers(type, c.value.data(), registers.data());
    EXPECT_EQ(registers, c.registers);
    std::vector<uint8_t> back;
    ASSERT_TRUE(plchost::registers_to_value(type, registers.data(), &back));
    EXPECT_EQ(back, c.value);
  }
}

TEST(ModbusMap, StringsPackTwoBytesPerRegisterLengthFirst) {
  const plchost::ValueType& type = *plchost::find_value_type("STRING");
  // One length byte and up to 126 characters.
  std::vector<uint8_t> value(127, 0);
  value[0] = 3;
  value[1] = 'a';
  value[2] = 'b';
  value[3] = 'c';
  std::vector<uint16_t> registers(64);
  plchost::value_to_registers(type, value.data(), registers.data());
  // The earlier byte goes into the high half: length 3 and 'a' (0x61) make 0x0361, then 'b' and
  // 'c' make 0x6263. This is the reverse of the numbers, whose low byte is stored first. The 127
  // bytes leave the low half of register 63 as padding.
  EXPECT_EQ(registers[0], 0x0361);
  EXPECT_EQ(registers[1], 0x6263);
  EXPECT_EQ(registers[63], 0);
  std::vector<uint8_t> back;
  ASSERT_TRUE(plchost::registers_to_value(type, registers.data(), &back));
  EXPECT_EQ(back, value);
  registers[0] = 0x7F00;  // length 127: one more than a STRING holds
  EXPECT_FALSE(plchost::registers_to_value(type, registers.data(), &back));
}

TEST(ModbusMap, WrittenValuesOutsideTheTypeAreRefused) {
  struct Case {
    const char* type;
    uint16_t value;
    bool accepted;
  };
  // A one-byte type must fit the whole 16-bit register; the high byte is not cut off. For SINT the
  // register is read as signed: 0xFF80 is -128 and fits, 0xFF7F is -129, and 128 is one above the
  // highest value.
  const Case cases[] = {
      {"BOOL", 1, true},       {"BOOL", 2, false},      {"USINT", 255, true},
      {"USINT", 256, false},   {"BYTE", 0xFFFF, false}, {"SINT", 0xFF80, true},  // -128
      {"SINT", 0xFF7F, false},                                                   // -129
      {"SINT", 128, false},    {"UINT", 0xFFFF, true},  {"INT", 0x8000, true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> value;
    // The address of a single uint16_t serves as the register array, so only types with a span of
    // 1 may stand in the table above.
    EXPECT_EQ(plchost::registers_to_value(*plchost::find_value_type(c.type), &c.value, &value),
              c.accepted)
        << c.type << " " << c.value;
  }
}

TEST(ModbusMap, EndpointIsPortOrAddressAndPort) {
  struct Case {
    const char* text;
    bool ok;
    const char* address;
    int port;
  };
  // A port alone gets the loopback address. Port 0 is accepted and 65535 is the highest. A host
  // name is passed on as text, and brackets are stripped from an IPv6 address but may not be
  // empty. Address and port of the refused rows are not compared.
  const Case cases[] = {
      {"1502", true, "127.0.0.1", 1502},
      {"0.0.0.0:502", true, "0.0.0.0", 502},
      {"127.0.0.1:0", true, "127.0.0.1", 0},
      {"65536", false, "", 0},
      {"localhost:502", true, "localhost", 502},
      {"[::1]:1502", true, "::1", 1502},
      {"::1:502", false, "", 0},  // an IPv6 address goes in brackets
      {"[]:502", false, "", 0},
      {"a b:502", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {"-1", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string address;
    // Starts at a value no accepted row has, so the row with port 0 shows that the parser really
    // stored it.
    int port = -1;
    std::string error;
    EXPECT_EQ(plchost::parse_modbus_endpoint(c.text, &address, &port, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(address, c.address);
      EXPECT_EQ(port, c.port);
    } else {
      EXPECT_NE(error.find("--modbus"), std::string::npos) << error;
    }
  }
}

}  // namespace
