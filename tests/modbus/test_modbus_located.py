"""Located variables served as Modbus's data model has them, on the loopback address, against
pymodbus and mbpoll: %IX as discrete inputs and %IW/%ID as input registers (read-only, beside the
status block), %QX as coils and %QW/%QD/%QB as holding registers at the addresses their locations
give, %M from address 1000 of the coils and holding registers. The program's outputs and every
variable it writes are read-only unless a map file opens them; a list without locations keeps
today's map.

The program (modbusloc.st) declares no locations yet: the test gives them, and which variables the
program writes, in a variable list made from the translator's own (the `location` and `written`
columns), handed to plchost with --vars. Every wait is bounded.
"""

import csv
import os
import subprocess
import sys
import tempfile
import unittest

from pymodbus.client import ModbusTcpClient

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plchost_server import (HOST, PLCHOST, PlchostServer, library,  # noqa: E402
                            wait_until)
from test_modbus_clients import mbpoll, mbpoll_values  # noqa: E402

REPLY_LIMIT = 5.0
PROGRAM = "modbusloc"

# name: (location, written by the program), as the translator will list them.
LOCATIONS = {
    "START": ("%IX0.0", False), "LIMIT": ("%IX1.3", False), "LEVEL": ("%IW2", False),
    "FLOW": ("%ID3", False), "ALARM": ("%QX0.0", True), "PUMP": ("%QX1.3", True),
    "SPEED": ("%QW5", True), "TOTAL": ("%QD4", True), "CODE": ("%QB0", True),
    "SETPOINT": ("%MW10", False), "GAIN": ("%MD4", False), "STOP_REQ": ("%MX2.1", False),
    "STEPS": ("%MD6", True), "SPARE": ("", False), "COUNT": ("", True),
}

# The inputs as a remote I/O would set them, forced for the whole run.
INPUTS = ["START=TRUE", "LIMIT=TRUE", "LEVEL=7", "FLOW=100000"]


def without_columns(lines, names):
    """The lines of a variable list without the columns of these names (the translator lists
    location and written itself; the tests give their own)."""
    header = lines[0].split(",")
    keep = [i for i, column in enumerate(header) if column not in names]
    rows = csv.reader(lines)
    return [",".join(('"%s"' % row[i]) if "," in row[i] else row[i] for i in keep)
            for row in rows]


def write_list(program, rows_of, header_extra):
    """A variable list made from the translator's list of the program, without its own location
    and written columns, each row extended by rows_of(name) and the header by header_extra."""
    with open(os.path.join(os.path.dirname(library(program)), program + ".vars.csv")) as source:
        lines = [line for line in source.read().split("\n") if line]
    lines = without_columns(lines, ("location", "written"))
    text = lines[0] + header_extra + "\n"
    for line in lines[1:]:
        text += line + rows_of(line.split(",")[1]) + "\n"
    return write_file(text, ".vars.csv")


def location_fields(locations):
    def fields(name):
        location, written = locations[name]  # a KeyError: the program gained a variable
        return ",%s,%s" % (location, "1" if written else "")
    return fields


def located_list():
    return write_list(PROGRAM, location_fields(LOCATIONS), ",location,written")


def write_file(text, suffix):
    handle, path = tempfile.mkstemp(suffix=suffix, prefix="modbusloc-")
    with os.fdopen(handle, "w") as out:
        out.write(text)
    return path


def printed_map(library_path, *extra):
    """plchost LIB [extra] --modbus-map: (exit status, the map printed, stderr)."""
    done = subprocess.run([PLCHOST, library_path] + list(extra) + ["--modbus-map"],
                          capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


class LocatedServerCase(unittest.TestCase):
    """modbusloc with its located list and its inputs forced: the default map by location."""

    map_text = None  # a map file instead of the default map

    @classmethod
    def setUpClass(cls):
        cls.list_path = located_list()
        extra = ["--vars", cls.list_path]
        cls.map_path = None
        if cls.map_text:
            cls.map_path = write_file(cls.map_text, ".csv")
            extra += ["--modbus-map", cls.map_path]
        for force in INPUTS:
            extra += ["--force", force]
        cls.server = PlchostServer(PROGRAM, extra)

    @classmethod
    def tearDownClass(cls):
        code = cls.server.stop()
        for path in (cls.list_path, cls.map_path):
            if path:
                os.unlink(path)
        assert code == 130, "plchost ended with %s:\n%s" % (code, cls.server.output())

    def setUp(self):
        self.client = ModbusTcpClient(HOST, port=self.server.port, timeout=REPLY_LIMIT)
        self.assertTrue(self.client.connect())

    def tearDown(self):
        self.client.close()

    def holding(self, address, count=1):
        reply = self.client.read_holding_registers(address, count=count)
        self.assertFalse(reply.isError(), reply)
        return reply.registers

    def dint(self, address):
        high, low = self.holding(address, 2)
        value = high << 16 | low
        return value - (1 << 32) if value & 0x80000000 else value

    def coil(self, address):
        reply = self.client.read_coils(address, count=1)
        self.assertFalse(reply.isError(), reply)
        return reply.bits[0]

    def tick(self):
        registers = self.client.read_input_registers(0, count=3).registers
        return registers[1] << 16 | registers[2]

    def wait_cycles(self, count):
        start = self.tick()
        self.assertTrue(wait_until(lambda: self.tick() >= start + count, timeout=10))

    def set_notes(self, name):
        return [line for line in self.server.output().split("\n") if " set %s :=" % name in line]

    def refused_write(self, reply):
        self.assertTrue(reply.isError(), reply)
        self.assertEqual(reply.exception_code, 2)  # illegal data address, as for read-only


class DefaultLocatedMap(LocatedServerCase):

    def test_each_function_reads_the_located_addresses(self):
        # The program has run with the forced inputs once SPEED shows LEVEL.
        self.assertTrue(wait_until(lambda: self.holding(5) == [7], timeout=10))
        discrete = self.client.read_discrete_inputs(0, count=12)  # function 02
        self.assertFalse(discrete.isError(), discrete)
        self.assertEqual(discrete.bits[:12], [True] + [False] * 10 + [True])  # %IX0.0, %IX1.3
        inputs = self.client.read_input_registers(1002, count=6)  # function 04
        self.assertFalse(inputs.isError(), inputs)
        self.assertEqual(inputs.registers[0], 7)  # %IW2
        self.assertEqual(inputs.registers[4:6], [100000 >> 16, 100000 & 0xFFFF])  # %ID3
        coils = self.client.read_coils(0, count=12)  # function 01
        self.assertEqual(coils.bits[:12], [True] + [False] * 10 + [True])  # ALARM, PUMP
        self.assertFalse(self.coil(1017))  # %MX2.1
        self.assertEqual(self.holding(0), [165])  # %QB0
        self.assertEqual(self.dint(8), 100000)  # %QD4: TOTAL = GAIN * 2 + FLOW
        self.assertEqual(self.holding(1010), [0])  # %MW10
        # The status block keeps its place before the located input registers.
        self.assertEqual(self.client.read_input_registers(0, count=1).registers, [1])
        self.assertEqual(self.client.read_input_registers(22, count=1).registers, [0])  # a gap
        self.assertTrue(self.client.read_input_registers(1008, count=1).isError())  # beyond

    def test_mbpoll_reads_each_table(self):
        self.assertTrue(wait_until(lambda: self.holding(5) == [7], timeout=10))
        expected = [("1", 0, 12, {0: 1, 3: 0, 11: 1}),  # discrete inputs
                    ("3", 1002, 1, {1002: 7}),  # input registers
                    ("0", 11, 1, {11: 1}),  # coils
                    ("4", 5, 1, {5: 7})]  # holding registers
        for table, start, count, values in expected:
            code, text = mbpoll(self.server.port, "-t", table, "-r", str(start), "-c", str(count))
            self.assertEqual(code, 0, text)
            read = mbpoll_values(text)
            for address, value in values.items():
                self.assertEqual(read.get(address), value, "table %s: %s" % (table, text))

    def test_memory_is_written_and_the_program_reads_it(self):
        self.assertFalse(self.client.write_register(1010, 3).isError())  # SETPOINT, %MW10
        self.assertTrue(wait_until(lambda: self.holding(5) == [10], timeout=10))  # SPEED
        self.assertFalse(self.client.write_registers(1008, [1, 4464]).isError())  # GAIN 70000
        self.assertTrue(wait_until(lambda: self.dint(8) == 240000, timeout=10))  # TOTAL
        self.assertFalse(self.client.write_coil(1017, True).isError())  # STOP_REQ, %MX2.1
        self.assertTrue(wait_until(lambda: not self.coil(11), timeout=10))  # PUMP goes off
        self.assertFalse(self.client.write_coil(1017, False).isError())
        self.assertTrue(wait_until(lambda: self.coil(11), timeout=10))
        # As the other tests of this server expect them.
        self.assertFalse(self.client.write_registers(1008, [0, 0, 0]).isError())  # GAIN, SETPOINT
        self.assertTrue(wait_until(lambda: self.holding(5) == [7], timeout=10))

    def test_outputs_and_written_memory_refuse_writes_and_keep_their_values(self):
        self.assertTrue(wait_until(lambda: self.coil(11), timeout=10))
        outputs = lambda: (self.coil(11), self.coil(0), self.holding(5), self.dint(8))  # noqa: E731
        before = outputs()
        steps_before = self.dint(1012)
        writes = [
            ("PUMP", lambda: self.client.write_coil(11, False)),  # %QX1.3
            ("ALARM", lambda: self.client.write_coils(0, [False])),  # %QX0.0
            ("SPEED", lambda: self.client.write_register(5, 99)),  # %QW5
            ("TOTAL", lambda: self.client.write_registers(8, [0, 1])),  # %QD4
            ("STEPS", lambda: self.client.write_registers(1012, [0x7000, 0])),  # %MD6, written
        ]
        for name, write in writes:
            self.refused_write(write())
        self.wait_cycles(3)
        self.assertEqual(outputs(), before)
        steps = self.dint(1012)
        self.assertTrue(steps_before < steps < 0x70000000, steps)
        for name, _ in writes:
            self.assertEqual(self.set_notes(name), [], "a note for a refused write")

    def test_inputs_cannot_be_written(self):
        # Modbus has no function that writes discrete inputs or input registers: a write to the
        # same numbers reaches coils and holding registers, which hold other variables or none.
        self.refused_write(self.client.write_coil(11, False))  # coil 11 is PUMP, an output
        self.refused_write(self.client.write_register(1002, 0))  # no %MW2
        self.refused_write(self.client.write_register(1006, 0))  # no %MW6
        self.wait_cycles(2)
        self.assertTrue(self.client.read_discrete_inputs(11, count=1).bits[0])
        self.assertEqual(self.client.read_input_registers(1002, count=1).registers, [7])
        for name in ("START", "LIMIT", "LEVEL", "FLOW"):
            self.assertEqual(self.set_notes(name), [])

    def test_the_serving_line_names_the_located_tables(self):
        line = next(line for line in self.server.output().split("\n") if "modbus: serving" in line)
        self.assertIn("1018 coils, 12 discrete inputs, input registers 1002-1007, 1014 holding "
                      "registers, status in input registers 0-21", line)


class MapFileOpensWrittenVariables(LocatedServerCase):
    """A map file (as --modbus-map prints them) that opens a written %MD and an output."""

    map_text = ("name,table,address,type,registers,word_order,access\n"
                "STEPS,holding,1012,DINT,2,msw-first,read-write  # opened for the panel\n"
                "SPEED,holding,5,INT,1,,read\n"
                "PUMP,coil,11,,,,rw\n"
                "LEVEL,input,1002\n")

    def test_an_opened_written_variable_takes_the_write(self):
        self.assertFalse(self.client.write_registers(1012, [15, 16960]).isError())  # 1,000,000
        # The program counts on from the value written.
        self.assertTrue(wait_until(lambda: self.dint(1012) > 1000000, timeout=10))
        self.assertTrue(wait_until(lambda: self.set_notes("STEPS"), timeout=10))
        self.assertFalse(self.client.write_coil(11, False).isError())  # PUMP, opened
        self.assertTrue(wait_until(lambda: self.set_notes("PUMP"), timeout=10))
        self.refused_write(self.client.write_register(5, 1))  # SPEED stays read-only
        # Only what the map file names is served.
        self.assertTrue(self.client.read_discrete_inputs(0, count=1).isError())


class ExportedMap(unittest.TestCase):
    """--modbus-map: the located addresses, read back as a map file; a list without locations
    prints today's map."""

    def test_export_gives_the_located_addresses_and_reads_back(self):
        list_path = located_list()
        try:
            code, text, err = printed_map(library(PROGRAM), "--vars", list_path)
            self.assertEqual(code, 0, err)
            for row in ["START,discrete,0,BOOL,1,,read  # %IX0.0",
                        "LIMIT,discrete,11,BOOL,1,,read  # %IX1.3",
                        "FLOW,input,1006,DINT,2,msw-first,read  # %ID3",
                        "PUMP,coil,11,BOOL,1,,read  # %QX1.3",
                        "CODE,holding,0,USINT,1,,read  # %QB0",
                        "GAIN,holding,1008,DINT,2,msw-first,read-write  # %MD4",
                        "STOP_REQ,coil,1017,BOOL,1,,read-write  # %MX2.1",
                        "STEPS,holding,1012,DINT,2,msw-first,read  # %MD6"]:
                self.assertIn(row + "\n", text)
            self.assertNotIn("SPARE", text)  # not located: not in the default map
            self.assertNotIn("COUNT", text)
            map_path = write_file(text, ".csv")
            try:
                code, again, err = printed_map(library(PROGRAM), "--vars", list_path,
                                               "--modbus-map", map_path)
            finally:
                os.unlink(map_path)
            self.assertEqual(code, 0, err)
            self.assertEqual(again.split("\n", 1)[1], text.split("\n", 1)[1])
        finally:
            os.unlink(list_path)

    def test_a_list_without_locations_keeps_todays_map(self):
        for program in ("toggleplc", PROGRAM):
            # A list without the new columns, then the same with them present but empty: byte
            # for byte the same map.
            maps = []
            for rows_of, header in ((lambda name: "", ""), (lambda name: ",,", ",location,written")):
                list_path = write_list(program, rows_of, header)
                try:
                    code, text, err = printed_map(library(program), "--vars", list_path)
                finally:
                    os.unlink(list_path)
                self.assertEqual(code, 0, err)
                maps.append(text)
            self.assertEqual(maps[1], maps[0])

    def test_written_variables_of_an_unlocated_list_turn_read_only_in_place(self):
        maps = []
        for written in ((), ("A_OUT",)):
            list_path = write_list("toggleplc", lambda name: ",1" if name in written else ",",
                                   ",written")
            try:
                code, text, err = printed_map(library("toggleplc"), "--vars", list_path)
            finally:
                os.unlink(list_path)
            self.assertEqual(code, 0, err)
            maps.append(text)
        changed = [(a, b) for a, b in zip(maps[0].split("\n"), maps[1].split("\n")) if a != b]
        self.assertEqual(changed[0], ("A_OUT,coil,4,BOOL,1,,read-write",
                                      "A_OUT,coil,4,BOOL,1,,read"))
        self.assertEqual(len(changed), 2, changed)  # and the fingerprint line
        self.assertTrue(changed[1][0].startswith("# map fingerprint"))

    def test_located_faults_end_the_run_before_it_starts(self):
        cases = [({"PUMP": ("%QX0.0", True)}, "PUMP at %QX0.0 and ALARM at %QX0.0 share coil 0"),
                 ({"GAIN": ("%MD5", False)}, "share holding 1010"),
                 ({"SPEED": ("%QX9.9", True)}, ":8: location '%QX9.9' is not BYTE.BIT"),
                 ({"SPEED": ("%QD5", True)}, "SPEED: location '%QD5' does not fit the type INT")]
        for change, message in cases:
            locations = dict(LOCATIONS, **change)
            list_path = write_list(PROGRAM, location_fields(locations), ",location,written")
            try:
                code, _, err = printed_map(library(PROGRAM), "--vars", list_path)
            finally:
                os.unlink(list_path)
            self.assertNotEqual(code, 0)
            self.assertIn(message, err)


if __name__ == "__main__":
    unittest.main()
