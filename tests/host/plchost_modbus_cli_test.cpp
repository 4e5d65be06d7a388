// plchost's Modbus options from the command line: the printed map, map files, bad endpoints and
// the combinations it refuses. Serving itself is tested with real Modbus clients (tests/modbus).
#include <gtest/gtest.h>

#include <string>

#include "host/plchost/modbus/modbus_server.h"
#include "tests/host/plchost_runner.h"
#include "tests/support/plc_library.h"

namespace {

using orl_test::run_plchost;

// The library behind each run here except the one for help; the Modbus options under test come
// after its path.
std::string toggle() { return orl_test::library_path("toggleplc"); }

TEST(PlchostModbusCli, MapIsPrintedWithTheStatusBlock) {
  orl_test::PlchostRun run = run_plchost({toggle(), "--modbus-map"});
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The newlines on both sides make this a match of a whole line, so an extra field at either end
  // would fail. The two variables checked have coil addresses equal to their indexes in the
  // library's list, 0 and 27.
  EXPECT_NE(run.out.find("\nMASTER_IN,coil,0,BOOL,1,,read-write\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nTOGGLE_MASTER.OUT,coil,27,BOOL,1,,read\n"), std::string::npos);
  EXPECT_NE(run.out.find("#   5-6    cycles late"), std::string::npos);
  // Printed into a file, the map is a map file: given back, it prints the same.
  std::string dir = orl_test::scratch_dir("modbus_map_round_trip");
  orl_test::write_file(dir + "/map.csv", run.out);
  // The option is given twice with different effects: followed by a file name it reads that map,
  // and as the last argument it prints the map in use.
  orl_test::PlchostRun again =
      run_plchost({toggle(), "--modbus-map", dir + "/map.csv", "--modbus-map"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  // The first line of each output is left out of the comparison; the text from its newline on must
  // be identical.
  std::string body = run.out.substr(run.out.find('\n'));
  EXPECT_EQ(again.out.substr(again.out.find('\n')), body);
  EXPECT_EQ(run.out.find("cycles ran"), std::string::npos);  // printing does not run it
}

TEST(PlchostModbusCli, MapFileIsUsedAndItsFaultsAreReported) {
  std::string dir = orl_test::scratch_dir("modbus_map_file");
  orl_test::write_file(dir + "/good.csv",
                       "name,table,address\nA_OUT,coil,10\nMASTER_IN,holding,3\n");
  orl_test::write_file(dir + "/bad.csv", "A_OUT,coil,1\nNO_SUCH,coil,2\n");
  orl_test::PlchostRun good =
      run_plchost({toggle(), "--modbus-map", dir + "/good.csv", "--modbus-map"});
  EXPECT_EQ(good.exit_code, 0) << good.err;
  // The program writes A_OUT: a map file that does not open it keeps it read-only.
  EXPECT_NE(good.out.find("A_OUT,coil,10,BOOL,1,,read\n"), std::string::npos) << good.out;
  EXPECT_NE(good.out.find("MASTER_IN,holding,3,BOOL,1,,read-write"), std::string::npos) << good.out;
  orl_test::PlchostRun bad =
      run_plchost({toggle(), "--modbus-map", dir + "/bad.csv", "--modbus-map"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("bad.csv:2: unknown variable 'NO_SUCH'"), std::string::npos) << bad.err;
}

TEST(PlchostModbusCli, RefusedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Each case is added behind the library path. 70000 is above 65535, the highest TCP port, and
  // ::1 needs brackets because its own colons hide where the port begins. In the case with 0
  // clients, the port 0 beside it is not the fault: the last test serves with it.
  const Case cases[] = {
      {{"--modbus", "70000"}, "--modbus wants [ADDRESS:]PORT"},
      {{"--modbus", "::1:502"}, "is not an address such as 127.0.0.1, [::1] or localhost"},
      {{"--modbus", "no host!:502"}, "is not an address"},
      {{"--modbus-read-only", "--cycles", "3"}, "add --modbus [ADDR:]PORT"},
      {{"--modbus-map", "map.csv", "--cycles", "3"}, "add --modbus [ADDR:]PORT"},
      {{"--modbus-clients", "0", "--modbus", "0"}, "--modbus-clients wants a number"},
      {{"--modbus-map="}, "--modbus-map= needs a file name"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {toggle()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    orl_test::PlchostRun run = run_plchost(args);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 2) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

TEST(PlchostModbusCli, ServingNeedsLibmodbusAndSaysSoWithout) {
  orl_test::PlchostRun help = run_plchost({"--help"});
  EXPECT_NE(help.out.find("--modbus [ADDR:]PORT"), std::string::npos);
  // Port 0 lets the system pick a free port, so the check below stops at the colon after the
  // address. The cycle limit makes the serving run end by itself.
  orl_test::PlchostRun run = run_plchost({toggle(), "--modbus", "0", "--cycles", "5", "--status"});
  ASSERT_FALSE(run.timed_out);
  // The answer compiled into this test stands for plchost's own, so both must be built with the
  // same libmodbus setting. Without it the exit code is 1, not the 2 of a refused command line.
  if (plchost::ModbusServer::available()) {
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("modbus: serving 127.0.0.1:"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("status: running 0, __tick "), std::string::npos) << run.out;
  } else {
    EXPECT_NE(help.out.find("built without libmodbus"), std::string::npos);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("built without Modbus"), std::string::npos) << run.err;
  }
}

}  // namespace
