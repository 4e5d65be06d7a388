"""plchost's Modbus server under bad input on the loopback address, on both deliverables: each
case must be answered with an exception or end in a closed connection, other clients must be
served meanwhile, the PLC's cycle must go on, and no descriptor may be left behind. Every case is
bounded in count and time."""

import os
import random
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plchost_server import (DELIVERABLES, HOST, PlchostServer, exception_of,  # noqa: E402
                            frame, receive, wait_until)

REPLY_LIMIT = 5.0
# The server closes a connection that sent part of a frame and then nothing for 5 s.
PARTIAL_FRAME_LIMIT = 5.0


def read_coils(address, count):
    return struct.pack(">BHH", 1, address, count)


def connect(port):
    sock = socket.create_connection((HOST, port), timeout=REPLY_LIMIT)
    sock.settimeout(REPLY_LIMIT)
    return sock


def exception_code(reply):
    """(function, exception code) of an exception reply, None for a normal one."""
    found = exception_of(reply)
    return (found[0] & 0x7F, found[1]) if found else None


class BadInputCase(unittest.TestCase):
    deliverable = None

    @classmethod
    def setUpClass(cls):
        if cls.deliverable is None:
            raise unittest.SkipTest("base class")
        cls.server = PlchostServer(cls.deliverable)
        cls.coils = DELIVERABLES[cls.deliverable]["coils"]
        # A first client, then the baseline of open descriptors without it.
        probe = connect(cls.server.port)
        probe.sendall(frame(read_coils(0, 1)))
        assert receive(probe)
        probe.close()
        time.sleep(0.3)
        cls.descriptors = cls.server.open_descriptors()
        cls.first_tick = cls.status(cls)["tick"]

    @classmethod
    def tearDownClass(cls):
        code = cls.server.stop()
        assert code == 130, "plchost ended with %s:\n%s" % (code, cls.server.output())

    def status(self):
        sock = connect(self.server.port)
        try:
            sock.sendall(frame(struct.pack(">BHH", 4, 0, 20)))
            reply = receive(sock)
        finally:
            sock.close()
        registers = struct.unpack(">20H", reply[9:49])
        return {"running": registers[0], "tick": registers[1] << 16 | registers[2],
                "missed": registers[7] << 16 | registers[8]}

    def assertServed(self):
        """A fresh client is answered at once."""
        sock = connect(self.server.port)
        try:
            sock.sendall(frame(read_coils(0, self.coils)))
            reply = receive(sock)
            self.assertTrue(reply, "a fresh client was not answered")
            self.assertIsNone(exception_code(reply))
        finally:
            sock.close()

    def assertAnsweredOrClosed(self, data, expected_exception=None):
        sock = connect(self.server.port)
        try:
            sock.sendall(data)
            reply = receive(sock)
        finally:
            sock.close()
        if expected_exception is not None:
            self.assertTrue(reply, "closed instead of exception %r" % (expected_exception,))
            self.assertEqual(exception_code(reply), expected_exception)
        return reply

    def test_malformed_requests(self):
        # (what, bytes sent, the exception expected, or None: answered or closed)
        cases = [
            ("unknown function", frame(b"\x41\x00\x00"), (0x41, 1)),
            ("read exception status, not offered", frame(b"\x07"), (0x07, 1)),
            ("read coils, pdu too short", frame(b"\x01\x00\x00"), (0x01, 3)),
            ("read coils, pdu too long", frame(read_coils(0, 1) + b"\x00"), (0x01, 3)),
            ("write coils, byte count past the pdu",
             frame(struct.pack(">BHHB", 15, 0, 8, 200) + b"\x01"), (0x0F, 3)),
            ("write registers, count and byte count disagree",
             frame(struct.pack(">BHHB", 16, 0, 2, 2) + b"\x00\x01"), (0x10, 3)),
            ("read coils, zero count", frame(read_coils(0, 0)), (0x01, 3)),
            ("read coils past the table", frame(read_coils(self.coils - 1, 2)), (0x01, 2)),
            ("write coil, value neither on nor off",
             frame(struct.pack(">BHH", 5, 0, 0x1234)), (0x05, 3)),
            ("mask write, not offered", frame(struct.pack(">BHHH", 22, 0, 0, 0)), (0x16, 1)),
            ("protocol not Modbus", frame(read_coils(0, 1), protocol=7), None),
            ("length below unit and function", frame(b"", length=1), None),
            ("length beyond any frame", frame(read_coils(0, 1), length=300), None),
            ("length zero", frame(b"", length=0), None),
        ]
        for what, data, expected in cases:
            with self.subTest(what):
                reply = self.assertAnsweredOrClosed(data, expected)
                if expected is None:
                    self.assertEqual(reply, b"", "the stream was not closed")
        self.assertServed()

    def test_random_bytes(self):
        generator = random.Random(18)
        for _ in range(60):
            data = bytes(generator.randrange(256) for _ in range(generator.randrange(1, 300)))
            if generator.random() < 0.5:
                # A valid header in front of random contents, so that it reaches the functions.
                data = frame(data[: generator.randrange(1, 250)])
            self.assertAnsweredOrClosed(data)
        self.assertServed()

    def test_half_a_frame_then_silence(self):
        stalled = connect(self.server.port)
        try:
            stalled.sendall(frame(read_coils(0, 1))[:5])
            begun = time.monotonic()
            # Meanwhile everybody else is served as usual.
            for _ in range(20):
                self.assertServed()
            stalled.settimeout(PARTIAL_FRAME_LIMIT + 10)
            self.assertEqual(receive(stalled), b"")
            self.assertLess(time.monotonic() - begun, PARTIAL_FRAME_LIMIT + 10)
        finally:
            stalled.close()

    def test_flood_of_connections(self):
        flood = []
        try:
            for _ in range(200):
                flood.append(socket.create_connection((HOST, self.server.port), timeout=5))
            # Served or refused (closed), each of them, and never left hanging.
            answered = refused = 0
            for sock in flood:
                sock.settimeout(REPLY_LIMIT)
                try:
                    sock.sendall(frame(read_coils(0, 1)))
                    reply = receive(sock)
                except (BrokenPipeError, ConnectionResetError):
                    reply = b""
                if reply:
                    answered += 1
                else:
                    refused += 1
            self.assertGreaterEqual(answered, 8)
            self.assertEqual(answered + refused, len(flood))
        finally:
            for sock in flood:
                sock.close()
        self.assertServed()

    def test_eight_clients_at_once_while_one_stalls(self):
        stalled = connect(self.server.port)
        stalled.sendall(frame(read_coils(0, 1))[:3])
        errors = []

        def poll():
            try:
                sock = connect(self.server.port)
                for transaction in range(200):
                    sock.sendall(frame(read_coils(0, self.coils), transaction=transaction))
                    reply = receive(sock)
                    if not reply or struct.unpack(">H", reply[:2])[0] != transaction:
                        errors.append("bad reply %r" % reply)
                        break
                sock.close()
            except OSError as error:
                errors.append(str(error))

        threads = [threading.Thread(target=poll) for _ in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(60)
        stalled.close()
        self.assertFalse(any(thread.is_alive() for thread in threads))
        self.assertEqual(errors, [])

    def test_zz_cycle_went_on_and_nothing_leaked(self):
        # Runs last in its class (alphabetical order): after every other case.
        status = self.status()
        self.assertEqual(status["running"], 1)
        self.assertGreater(status["tick"], self.first_tick)
        # Still cycling: a few more cycles within a generous bound.
        self.assertTrue(wait_until(lambda: self.status()["tick"] > status["tick"] + 5, timeout=10))
        self.assertTrue(wait_until(lambda: self.server.open_descriptors() <= self.descriptors,
                                   timeout=10),
                        "open descriptors: %d, at the start %d"
                        % (self.server.open_descriptors(), self.descriptors))


for name in DELIVERABLES:
    globals()["BadInput_" + name] = type("BadInput_" + name, (BadInputCase,), {"deliverable": name})
del BadInputCase

if __name__ == "__main__":
    unittest.main()
