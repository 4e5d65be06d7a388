"""plchost's Modbus server against two clients nobody here wrote: mbpoll and pymodbus, on both
deliverables."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plchost_server import DELIVERABLES, HOST, PlchostServer, wait_until  # noqa: E402

MBPOLL = os.environ.get("ORLINTA_MBPOLL", "mbpoll")

try:
    from pymodbus.client import ModbusTcpClient
except ImportError:  # reported by the test that needs it
    ModbusTcpClient = None


def mbpoll(port, *options, values=()):
    """One mbpoll run with zero-based references (-0) and a single poll (-1); written values
    follow the host. Returns (exit status, stdout + stderr)."""
    command = [MBPOLL, "-m", "tcp", "-p", str(port), "-a", "1", "-0", "-1"] + list(options)
    command += [HOST] + [str(value) for value in values]
    done = subprocess.run(command, capture_output=True, text=True, timeout=30)
    return done.returncode, done.stdout + done.stderr


def mbpoll_values(text):
    """{reference: value} of a poll's output lines such as "[3]: \t1"."""
    return {int(ref): int(value) for ref, value in re.findall(r"^\[(\d+)\]:\s+(-?\d+)", text, re.M)}


class ServerCase(unittest.TestCase):
    deliverable = None
    extra = ()

    @classmethod
    def setUpClass(cls):
        if cls.deliverable is None:
            raise unittest.SkipTest("base class")
        cls.server = PlchostServer(cls.deliverable, cls.extra)
        cls.facts = DELIVERABLES[cls.deliverable]

    @classmethod
    def tearDownClass(cls):
        code = cls.server.stop()
        assert code == 130, "plchost ended with %s:\n%s" % (code, cls.server.output())
        assert "error" not in cls.server.output(), cls.server.output()


class MbpollCase(ServerCase):
    def read(self, table, start, count):
        code, text = mbpoll(self.server.port, "-t", table, "-r", str(start), "-c", str(count))
        self.assertEqual(code, 0, text)
        return mbpoll_values(text)

    def test_reads_every_coil(self):
        coils = self.read("0", 0, self.facts["coils"])
        self.assertEqual(sorted(coils), list(range(self.facts["coils"])))
        self.assertTrue(set(coils.values()) <= {0, 1})

    def test_coil_write_sets_the_input_and_the_output_follows(self):
        name, address = self.facts["input"]
        out_name, out_address = self.facts["output"]
        code, text = mbpoll(self.server.port, "-t", "0", "-r", str(address), values=[1])
        self.assertEqual(code, 0, text)
        self.assertTrue(wait_until(lambda: self.read("0", out_address, 1)[out_address] == 1),
                        out_name + " did not follow")
        self.assertEqual(self.read("0", address, 1)[address], 1, name + " kept its value")
        self.assertIn("set %s := TRUE" % name, self.server.output())
        mbpoll(self.server.port, "-t", "0", "-r", str(address), values=[0])

    def test_status_input_registers(self):
        def tick():
            registers = self.read("3", 1, 2)
            return registers[1] << 16 | registers[2]

        status = self.read("3", 0, 20)
        self.assertEqual(status[0], 1)  # running
        self.assertEqual(status[3] << 16 | status[4], 20000)  # period in us
        first = status[1] << 16 | status[2]
        self.assertTrue(wait_until(lambda: tick() > first, timeout=5), "__tick did not advance")
        self.assertGreaterEqual(status[19], 1)  # clients connected: at least this one

    def test_unmapped_coil_and_holding_register_are_illegal_addresses(self):
        code, text = mbpoll(self.server.port, "-t", "0", "-r", str(self.facts["coils"]), values=[1])
        self.assertNotEqual(code, 0)
        self.assertIn("Illegal data address", text)
        code, text = mbpoll(self.server.port, "-t", "4", "-r", "0", values=[5])
        self.assertIn("Illegal data address", text)


class HoldingRegisterCase(ServerCase):
    """The input and output of each deliverable mapped as holding registers by a map file."""

    @classmethod
    def setUpClass(cls):
        if cls.deliverable is None:
            raise unittest.SkipTest("base class")
        facts = DELIVERABLES[cls.deliverable]
        cls.folder = tempfile.TemporaryDirectory(prefix="orlinta-modbus-")
        path = os.path.join(cls.folder.name, "map.csv")
        with open(path, "w") as f:
            f.write("name,table,address\n%s,holding,10\n%s,holding,11\n"
                    % (facts["input"][0], facts["output"][0]))
        cls.extra = ("--modbus-map", path)
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.folder.cleanup()

    def read(self, start, count):
        code, text = mbpoll(self.server.port, "-t", "4", "-r", str(start), "-c", str(count))
        self.assertEqual(code, 0, text)
        return mbpoll_values(text)

    def test_register_write_and_read_back(self):
        code, text = mbpoll(self.server.port, "-t", "4", "-r", "10", values=[1])
        self.assertEqual(code, 0, text)
        self.assertTrue(wait_until(lambda: self.read(10, 2) == {10: 1, 11: 1}))
        mbpoll(self.server.port, "-t", "4", "-r", "10", values=[0])
        self.assertTrue(wait_until(lambda: self.read(10, 2) == {10: 0, 11: 0}))

    def test_value_out_of_range_is_an_illegal_value(self):
        code, text = mbpoll(self.server.port, "-t", "4", "-r", "10", values=[2])
        self.assertNotEqual(code, 0)
        self.assertIn("Illegal data value", text)
        self.assertEqual(self.read(10, 1), {10: 0})


class ReadOnlyCase(ServerCase):
    extra = ("--modbus-read-only",)

    def test_writes_are_refused_reads_served(self):
        code, text = mbpoll(self.server.port, "-t", "0", "-r", "0", values=[1])
        self.assertNotEqual(code, 0)
        self.assertIn("Illegal function", text)
        code, text = mbpoll(self.server.port, "-t", "0", "-r", "0", "-c", "2")
        self.assertEqual(code, 0, text)
        self.assertEqual(mbpoll_values(text), {0: 0, 1: 0})


class PymodbusCase(ServerCase):
    def setUp(self):
        if ModbusTcpClient is None:
            self.fail("pymodbus is not installed (scripts/install-deps installs python3-pymodbus)")
        self.client = ModbusTcpClient(HOST, port=self.server.port, timeout=5)
        self.assertTrue(self.client.connect())
        self.addCleanup(self.client.close)

    def coils(self, address, count):
        reply = self.client.read_coils(address, count, slave=1)
        self.assertFalse(reply.isError(), reply)
        return reply.bits[:count]

    def write(self, address, value):
        reply = self.client.write_coil(address, value, slave=1)
        self.assertFalse(reply.isError(), reply)

    def follows(self, address, value):
        return wait_until(lambda: self.coils(address, 1)[0] == value)

    def test_a_coil_write_forces_the_input_and_the_output_follows(self):
        if self.deliverable == "toggleplc":
            # MASTER_IN on: the master state goes on; a rising edge of A_IN1 then toggles A_OUT.
            self.write(0, True)
            self.assertTrue(self.follows(1, True), "MASTER_ON did not follow MASTER_IN")
            self.write(2, True)
            self.assertTrue(self.follows(4, True), "A_OUT did not follow A_IN1")
            # One write per cycle seen: the program must see A_IN1 low before the next edge.
            self.write(2, False)
            self.assertTrue(self.follows(2, False))
            self.write(2, True)
            self.assertTrue(self.follows(4, False), "A_OUT did not toggle back")
            self.write(0, False)
            self.write(2, False)
            for name in ("MASTER_IN", "A_IN1"):
                self.assertIn("set %s := TRUE" % name, self.server.output())
        else:
            self.write(0, True)
            self.assertTrue(self.follows(1, True), "PASS_OUT did not follow PASS_IN")
            self.write(0, False)
            self.assertTrue(self.follows(1, False), "PASS_OUT did not follow PASS_IN back")

    def test_out_of_range_coil_value_and_unknown_addresses(self):
        reply = self.client.read_coils(self.facts["coils"], 1, slave=1)
        self.assertTrue(reply.isError())
        self.assertEqual(reply.exception_code, 2)  # illegal data address
        reply = self.client.read_holding_registers(0, 1, slave=1)
        self.assertTrue(reply.isError())
        self.assertEqual(reply.exception_code, 2)


def case_classes():
    """Each case class once per deliverable."""
    made = {}
    for base in (MbpollCase, HoldingRegisterCase, ReadOnlyCase, PymodbusCase):
        for deliverable in DELIVERABLES:
            name = "%s_%s" % (base.__name__, deliverable)
            made[name] = type(name, (base,), {"deliverable": deliverable})
    return made


globals().update(case_classes())
del MbpollCase, HoldingRegisterCase, ReadOnlyCase, PymodbusCase

if __name__ == "__main__":
    unittest.main()
