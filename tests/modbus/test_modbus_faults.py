"""Faults a Modbus client could cause in plchost, each reproduced on the loopback address: writes
that do not fit the debugger's force list, reads with quantities outside the protocol, single-coil
values that are neither ON nor OFF, function codes with the high bit set, silent connections that
fill the server, an address in use and a map too large for the debugger. pymodbus writes where it
can send the request; raw frames are sent where no client would send them. Every wait is bounded.
"""

import os
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from pymodbus.client import ModbusTcpClient

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plchost_server import (HOST, PLCHOST, PlchostServer, exception_of, frame,  # noqa: E402
                            library, receive, wait_until)

REPLY_LIMIT = 5.0
BIG = "modbusbig"  # 300 BOOLs C0..C299, 600 LREALs R0..R599, LABEL : STRING[10], WAIT, COUNT


def connect(port):
    sock = socket.create_connection((HOST, port), timeout=REPLY_LIMIT)
    sock.settimeout(REPLY_LIMIT)
    return sock


def write_coils_pdu(address, bits):
    packed = bytearray((len(bits) + 7) // 8)
    for i, bit in enumerate(bits):
        if bit:
            packed[i // 8] |= 1 << (i % 8)
    return struct.pack(">BHHB", 15, address, len(bits), len(packed)) + bytes(packed)


def big_map(coils):
    handle, path = tempfile.mkstemp(suffix=".csv", prefix="modbusbig-map-")
    with os.fdopen(handle, "w") as out:
        out.write("name,table,address\n")
        for i in range(coils):
            out.write("C%d,coil,%d\n" % (i, i))
        out.write("LABEL,holding,0\n")  # STRING[10]: registers 0-63
    return path


def string_registers(text):
    """A STRING as registers: its length byte, then its characters, two bytes a register."""
    data = bytes([len(text)]) + text.encode() + bytes(127 - len(text))
    data += b"\0"
    return [data[i] << 8 | data[i + 1] for i in range(0, 128, 2)]


class BigServerCase(unittest.TestCase):
    """The 300 coils of modbusbig mapped from address 0."""

    @classmethod
    def setUpClass(cls):
        cls.map_path = big_map(300)
        cls.server = PlchostServer(BIG, ["--modbus-map", cls.map_path])

    @classmethod
    def tearDownClass(cls):
        code = cls.server.stop()
        os.unlink(cls.map_path)
        assert code == 130, "plchost ended with %s:\n%s" % (code, cls.server.output())

    def set_notes(self):
        return [line for line in self.server.output().split("\n") if " set C" in line]

    def tick(self):
        client = ModbusTcpClient(HOST, port=self.server.port, timeout=REPLY_LIMIT)
        try:
            self.assertTrue(client.connect())
            registers = client.read_input_registers(0, count=20).registers
        finally:
            client.close()
        return registers[1] << 16 | registers[2]

    def wait_cycles(self, count):
        start = self.tick()
        self.assertTrue(wait_until(lambda: self.tick() >= start + count, timeout=10))

    def test_a_write_beyond_the_force_list_is_refused_and_the_plc_goes_on(self):
        before = len(self.set_notes())
        sock = connect(self.server.port)
        try:
            sock.sendall(frame(write_coils_pdu(0, [1] * 300)))
            self.assertEqual(exception_of(receive(sock)), (0x8F, 3))
        finally:
            sock.close()
        self.wait_cycles(3)
        self.assertIsNone(self.server.process.poll(), self.server.output())
        self.assertEqual(len(self.set_notes()), before, "a note for a write that did not happen")

    def test_pipelined_writes_are_each_applied_or_refused_as_busy(self):
        before = len(self.set_notes())
        sock = connect(self.server.port)
        try:
            sock.sendall(b"".join(frame(write_coils_pdu(100 * i, [0] * 100), transaction=i)
                                  for i in range(3)))
            replies = [receive(sock) for _ in range(3)]
        finally:
            sock.close()
        applied = 0
        for reply in replies:
            self.assertTrue(reply, "a pipelined write went unanswered")
            if exception_of(reply) is None:
                applied += 1
            else:
                self.assertEqual(exception_of(reply), (0x8F, 6))
        self.assertGreaterEqual(applied, 1)
        # A note per variable set, for the writes that took effect and for no other.
        self.assertTrue(wait_until(lambda: len(self.set_notes()) == before + 100 * applied,
                                   timeout=10), self.server.output()[-3000:])
        self.wait_cycles(3)
        self.assertEqual(len(self.set_notes()), before + 100 * applied)
        self.assertIsNone(self.server.process.poll())

    def test_uneven_coil_pattern_across_a_byte_boundary_sets_exactly_those(self):
        # Coils 3..13 (11 bits: the second byte holds 3 of them); inputs keep what was written.
        pattern = [True, False, False, True, True, False, True, False, True, True, False]
        client = ModbusTcpClient(HOST, port=self.server.port, timeout=REPLY_LIMIT)
        try:
            self.assertTrue(client.connect())
            self.assertFalse(client.write_coils(0, [False] * 20).isError())
            self.wait_cycles(3)
            self.assertFalse(client.write_coils(3, pattern).isError())

            def read_back():
                bits = client.read_coils(0, count=20).bits[:20]
                return bits if bits[3:14] == pattern else None

            bits = wait_until(read_back, timeout=10)
            self.assertTrue(bits, "the pattern was not read back")
            self.assertEqual(bits, [False] * 3 + pattern + [False] * 6)
        finally:
            client.close()

    def test_a_single_coil_value_neither_on_nor_off_applies_nothing(self):
        sock = connect(self.server.port)
        try:
            sock.sendall(frame(struct.pack(">BHH", 5, 0, 0)))
            self.assertIsNone(exception_of(receive(sock)))
            self.wait_cycles(3)
            sock.sendall(frame(struct.pack(">BHH", 5, 0, 0x1234)))
            self.assertEqual(exception_of(receive(sock)), (0x85, 3))
            self.wait_cycles(3)
            sock.sendall(frame(struct.pack(">BHH", 1, 0, 1)))
            reply = receive(sock)
            self.assertEqual(reply[9] & 1, 0, "the coil was set by a refused write")
        finally:
            sock.close()

    def test_reads_outside_the_protocols_quantities_do_not_hold_up_a_pipelined_request(self):
        cases = [
            ("coils, quantity 0", struct.pack(">BHH", 1, 0, 0), (0x81, 3)),
            ("coils, quantity 2001", struct.pack(">BHH", 1, 0, 2001), (0x81, 3)),
            ("input registers, quantity 126", struct.pack(">BHH", 4, 0, 126), (0x84, 3)),
            ("holding registers, quantity 0", struct.pack(">BHH", 3, 0, 0), (0x83, 3)),
            ("discrete inputs, none offered", struct.pack(">BHH", 2, 0, 1), (0x82, 2)),
        ]
        for what, pdu, expected in cases:
            with self.subTest(what):
                sock = connect(self.server.port)
                try:
                    sock.sendall(frame(pdu, transaction=1) +
                                 frame(struct.pack(">BHH", 1, 0, 8), transaction=2))
                    first = receive(sock)
                    second = receive(sock)
                finally:
                    sock.close()
                self.assertEqual(exception_of(first), expected)
                self.assertEqual(struct.unpack(">H", second[:2])[0], 2, "the valid request was lost")
                self.assertIsNone(exception_of(second))

    def test_a_string_is_held_to_its_declared_length(self):
        client = ModbusTcpClient(HOST, port=self.server.port, timeout=REPLY_LIMIT)
        try:
            self.assertTrue(client.connect())
            refused = client.write_registers(0, string_registers("0123456789A"))
            self.assertTrue(refused.isError())
            self.assertEqual(refused.exception_code, 3)
            self.assertFalse(client.write_registers(0, string_registers("0123456789")).isError())

            def label():
                registers = client.read_holding_registers(0, count=64).registers
                data = b"".join(struct.pack(">H", r) for r in registers)
                return data[1:1 + data[0]] if data[0] else None

            self.assertEqual(wait_until(label, timeout=10), b"0123456789")
        finally:
            client.close()

    def test_function_codes_with_the_high_bit_are_illegal_functions(self):
        for function in (0x80, 0x81, 0x90, 0xFF):
            with self.subTest(function=function):
                sock = connect(self.server.port)
                try:
                    sock.sendall(frame(bytes([function, 0, 0, 0, 1])))
                    reply = receive(sock)
                finally:
                    sock.close()
                self.assertEqual(exception_of(reply), (function | 0x80, 1))


class ConnectionLimitCase(unittest.TestCase):
    def test_silent_connections_make_room_for_a_new_client(self):
        server = PlchostServer("toggleplc", ["--modbus-clients", "4"])
        silent = []
        try:
            for _ in range(4):
                silent.append(connect(server.port))
                time.sleep(0.05)
            # A fifth client is served: the connection idle the longest is closed for it.
            client = ModbusTcpClient(HOST, port=server.port, timeout=REPLY_LIMIT)
            try:
                self.assertTrue(client.connect())
                self.assertFalse(client.read_coils(0, count=8).isError())
            finally:
                client.close()
            self.assertEqual(receive(silent[0]), b"", "the oldest idle connection stayed open")
            self.assertTrue(wait_until(lambda: "room made for" in server.output(), timeout=5))
            self.assertIn("connected", server.output())
            # A client that has sent something is kept over connections that never did.
            active = connect(server.port)
            active.sendall(frame(struct.pack(">BHH", 1, 0, 1)))
            self.assertTrue(receive(active))
            newcomers = [connect(server.port) for _ in range(6)]
            silent.extend(newcomers)
            time.sleep(0.3)
            active.sendall(frame(struct.pack(">BHH", 1, 0, 1), transaction=2))
            self.assertTrue(receive(active), "the active client was closed for silent ones")
            active.close()
        finally:
            for sock in silent:
                sock.close()
            self.assertEqual(server.stop(), 130, server.output())


class MapAccessCase(unittest.TestCase):
    def test_a_blocks_own_variable_is_read_only_and_the_map_has_a_fingerprint(self):
        server = PlchostServer("toggleplc")
        try:
            client = ModbusTcpClient(HOST, port=server.port, timeout=REPLY_LIMIT)
            self.assertTrue(client.connect())
            try:
                refused = client.write_coil(27, True)  # TOGGLE_MASTER.OUT
                self.assertTrue(refused.isError())
                self.assertEqual(refused.exception_code, 2)
                self.assertFalse(client.write_coil(0, False).isError())  # MASTER_IN
                status = client.read_input_registers(0, count=22).registers
                self.assertNotEqual(status[20:22], [0, 0])
            finally:
                client.close()
            self.assertNotIn("set TOGGLE_MASTER.OUT", server.output())
        finally:
            self.assertEqual(server.stop(), 130)


class RefusedBeforeTheStartCase(unittest.TestCase):
    """Errors that end the run before startPLC: nothing of the PLC's own start output."""

    def run_plchost(self, args):
        done = subprocess.run([PLCHOST] + args, capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout, done.stderr

    def test_a_trace_beyond_the_debuggers_block_is_refused(self):
        code, out, err = self.run_plchost([library(BIG), "--trace", "all", "--cycles", "2"])
        self.assertEqual(code, 2, err)
        self.assertIn("more than the debugger's 4096; trace fewer", err)
        self.assertNotIn("cycles ran", out)

    def test_an_address_in_use(self):
        taken = socket.socket()
        taken.bind((HOST, 0))
        taken.listen(1)
        try:
            port = taken.getsockname()[1]
            code, out, err = self.run_plchost([library("toggleplc"), "--modbus",
                                               "%s:%d" % (HOST, port), "--cycles", "5"])
        finally:
            taken.close()
        self.assertEqual(code, 1, err)
        self.assertIn("Address already in use", err)
        self.assertNotIn("Retain size", out)
        self.assertNotIn("cycles ran", out)

    def test_a_map_beyond_the_debuggers_trace_block(self):
        code, out, err = self.run_plchost([library(BIG), "--modbus", HOST + ":0", "--cycles", "5"])
        self.assertEqual(code, 1, err)
        self.assertRegex(err, r"Modbus map does not fit the debugger: .* more than the "
                              r"debugger's 4096")
        self.assertNotIn("cycles ran", out)

    def test_an_ipv6_address_and_a_host_name_are_served(self):
        for address, connect_to in (("[::1]", "::1"), ("localhost", "localhost")):
            with self.subTest(address=address):
                if address == "[::1]" and not socket.has_ipv6:
                    self.skipTest("no IPv6 on this machine")
                process = subprocess.Popen([PLCHOST, library("toggleplc"), "--modbus",
                                            address + ":0", "--seconds", "20"],
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           text=True)
                try:
                    line = process.stdout.readline()
                    while line and "modbus: serving" not in line:
                        line = process.stdout.readline()
                    match = re.search(r"serving .*:(\d+):", line)
                    self.assertTrue(match, line)
                    client = ModbusTcpClient(connect_to, port=int(match.group(1)),
                                             timeout=REPLY_LIMIT)
                    self.assertTrue(client.connect())
                    self.assertFalse(client.read_coils(0, count=8).isError())
                    client.close()
                finally:
                    process.send_signal(signal.SIGINT)
                    process.communicate(timeout=30)

    def test_serving_without_a_length_says_so(self):
        server = PlchostServer("toggleplc", seconds=None)
        self.assertTrue(wait_until(lambda: "serving until Ctrl-C" in server.output(), timeout=10))
        self.assertEqual(server.stop(), 130)
        self.assertNotIn("running 0 cycles", server.output())


if __name__ == "__main__":
    unittest.main()
