// plchost --modbus-io from the command line: what is refused before anything starts, and the
// build without libmodbus saying so. The devices are tested against a pymodbus simulator
// (tests/remote_io).
#include <gtest/gtest.h>

#include <string>

#include "host/plchost/modbus/modbus_server.h"
#include "tests/host/plchost_runner.h"
#include "tests/support/plc_library.h"

namespace {

using orl_test::run_plchost;

TEST(PlchostRemoteIoCli, FaultsEndTheRunBeforeItStarts) {
  std::string dir = orl_test::scratch_dir("remote_io_cli");
  // toggleplc's list has no locations: no variable is at %IX0.0.
  orl_test::write_file(dir + "/io.txt", "device d 127.0.0.1:1502\n%IX0.0 <- d discrete 0\n");
  orl_test::PlchostRun unlocated = run_plchost(
      {orl_test::library_path("toggleplc"), "--modbus-io", dir + "/io.txt", "--cycles", "3"});
  ASSERT_FALSE(unlocated.timed_out);
  orl_test::PlchostRun missing = run_plchost(
      {orl_test::library_path("toggleplc"), "--modbus-io", dir + "/none.txt", "--cycles", "3"});
  ASSERT_FALSE(missing.timed_out);
  if (!plchost::ModbusServer::available()) {
    EXPECT_EQ(unlocated.exit_code, 1);
    EXPECT_NE(unlocated.err.find("built without Modbus"), std::string::npos) << unlocated.err;
    return;
  }
  EXPECT_EQ(unlocated.exit_code, 2);
  EXPECT_NE(unlocated.err.find("io.txt:2: no variable is at %IX0.0"), std::string::npos)
      << unlocated.err;
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("cannot read the remote I/O file"), std::string::npos) << missing.err;
  EXPECT_EQ(unlocated.out.find("cycles ran"), std::string::npos) << unlocated.out;
}

}  // namespace
