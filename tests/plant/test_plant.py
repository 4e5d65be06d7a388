"""The batch plant of examples/plant.st as it runs at a machine: plchost runs the library with its
Modbus server for an HMI and polls a remote I/O rack (a pymodbus device simulator, nobody here
wrote it) through --modbus-io. The rack's discrete inputs and input registers are the program's
%IX and %IW; mbpoll, as the HMI, reads the program's %QX and %QW at the located addresses while the
batch goes through its modes: fill (eight valves open), heat, drain, and a stop."""

import csv
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "modbus"))
sys.path.insert(0, os.path.join(HERE, "..", "remote_io"))
from plchost_server import PlchostServer, wait_until  # noqa: E402
from test_modbus_clients import mbpoll, mbpoll_values  # noqa: E402
import test_remote_io  # noqa: E402

test_remote_io.UNIT = 1  # the rack answers as unit 1
START, STOP = 0, 1  # the rack's discrete inputs: %IX0.0, %IX0.1
RACK_OFFLINE = 8  # plchost's discrete input of %IX1.0
LEVEL, TEMPERATURE = 0, 1  # its input registers: %IW0, %IW1
HEATER, DRAIN_PUMP = 0, 1  # coils of %QX0.0, %QX0.1
VALVE_BITS = 0  # holding register of %QW0
FIRST_INPUT_REGISTER = 1000  # where plchost's server shows %IW0

RACK = """# the plant's rack: two buttons and two analog inputs, and its own state
device rack 127.0.0.1:%d unit 1 period 20ms timeout 500ms
%%IX0.0..%%IX0.1 <- rack discrete 0..1     # START_BUTTON, STOP_BUTTON
%%IW0..%%IW1 <- rack input-register 0..1   # LEVEL_RAW, TEMP_RAW
%%IX1.0 <- rack offline                     # RACK_OFFLINE
"""


class BatchPlant(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.addCleanup(self.scratch.cleanup)
        self.rack = test_remote_io.Device()
        self.addCleanup(self.rack.kill)
        self.rack.set("ir", TEMPERATURE, [20])
        io = os.path.join(self.scratch.name, "rack.txt")
        with open(io, "w", encoding="utf-8") as file:
            file.write(RACK % self.rack.port)
        self.trace = os.path.join(self.scratch.name, "trace.csv")
        self.plc = PlchostServer("plant", ["--modbus-io", io, "--trace",
                                           "PLANT.BATCH_MODE,PLANT.BATCHES,PLANT.LEVEL_AVERAGE",
                                           "--csv", self.trace])
        self.addCleanup(self.stop_plc)

    def stop_plc(self):
        code = self.plc.stop()
        self.assertEqual(code, 130, self.plc.output())

    def hmi_read(self, table, start, count):
        code, text = mbpoll(self.plc.port, "-t", table, "-r", str(start), "-c", str(count))
        self.assertEqual(code, 0, text)
        values = mbpoll_values(text)
        return [values.get(start + i) for i in range(count)]

    def outputs(self):
        """(HEATER, DRAIN_PUMP, VALVE_BITS) as the HMI reads them."""
        heater, pump = self.hmi_read("0", HEATER, 2)
        return heater, pump, self.hmi_read("4", VALVE_BITS, 1)[0]

    def wait_for_outputs(self, wanted, what):
        seen = wait_until(lambda: self.outputs() == wanted, timeout=30, interval=0.1)
        self.assertTrue(seen, "%s: outputs %s, wanted %s\n%s" %
                        (what, self.outputs(), wanted, self.plc.output()))

    def test_a_batch_runs_through_its_modes_as_the_rack_and_the_hmi_see_it(self):
        self.wait_for_outputs((0, 0, 0), "before the start")
        self.rack.set("di", START, [1])
        # The HMI sees the rack's inputs in plchost's own tables: %IX as discrete inputs, %IW as
        # input registers.
        self.assertTrue(wait_until(lambda: self.hmi_read("1", START, 2) == [1, 0], timeout=30))
        self.assertEqual(self.hmi_read("3", FIRST_INPUT_REGISTER, 2), [0, 20])
        self.wait_for_outputs((0, 0, 0xFF), "filling: the recipe opens all eight valves")
        self.rack.set("ir", LEVEL, [90])
        self.wait_for_outputs((1, 0, 0), "heating once the average level reached 80")
        self.rack.set("ir", TEMPERATURE, [70])
        self.wait_for_outputs((0, 1, 0), "draining once the temperature reached 60")
        self.rack.set("ir", LEVEL, [0])
        self.wait_for_outputs((0, 0, 0xFF), "the next batch fills once the tank is empty")
        self.rack.set("di", STOP, [1])
        self.wait_for_outputs((0, 0, 0), "stopped")
        # BATCHES is retained: one more than the run started with.
        batches = self.stop_and_read("PLANT.BATCHES")
        self.assertEqual(int(batches[-1]) - int(batches[0]), 1, batches)

    def test_a_rack_that_stops_answering_stops_the_batch(self):
        self.rack.set("di", START, [1])
        self.wait_for_outputs((0, 0, 0xFF), "filling")
        self.assertEqual(self.hmi_read("1", RACK_OFFLINE, 1), [0])
        self.rack.pause()  # it no longer answers; its connection stays open
        try:
            self.assertTrue(wait_until(lambda: self.hmi_read("1", RACK_OFFLINE, 1) == [1],
                                       timeout=30), self.plc.output())
            self.wait_for_outputs((0, 0, 0), "stopped by the outage")
        finally:
            self.rack.resume()
        self.assertTrue(wait_until(lambda: self.hmi_read("1", RACK_OFFLINE, 1) == [0],
                                   timeout=30), self.plc.output())
        # START is still pressed at the rack: the batch runs again once the rack answers.
        self.wait_for_outputs((0, 0, 0xFF), "filling again")

    def test_the_hmi_cannot_write_the_program_outputs(self):
        code, text = mbpoll(self.plc.port, "-t", "0", "-r", str(HEATER), values=[1])
        self.assertNotEqual(code, 0, text)
        self.assertEqual(self.outputs()[0], 0)

    def stop_and_read(self, name):
        self.stop_plc()
        with open(self.trace, newline="") as file:
            rows = [row for row in csv.DictReader(file) if row.get(name, "") != ""]
        self.assertTrue(rows, "no rows traced")
        return [row[name] for row in rows]


if __name__ == "__main__":
    unittest.main()
