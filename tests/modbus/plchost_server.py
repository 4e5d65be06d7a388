"""Runs plchost with its Modbus server on the loopback address, for the tests of this folder.

The environment names what to run: ORLINTA_PLCHOST (the built plchost) and ORLINTA_LIBRARY_DIR
(where the deliverables lie). Every wait is bounded.
"""

import os
import re
import signal
import struct
import subprocess
import threading
import time

PLCHOST = os.environ.get("ORLINTA_PLCHOST", "")
LIBRARY_DIR = os.environ.get("ORLINTA_LIBRARY_DIR", "")
HOST = "127.0.0.1"

# The input a client writes and a variable the program copies it to, per deliverable (coil
# addresses): the master toggle's own input, and the pass-through's output.
DELIVERABLES = {
    "toggleplc": {"coils": 28, "input": ("MASTER_IN", 0), "output": ("TOGGLE_MASTER.IN", 23)},
    "passplc": {"coils": 6, "input": ("PASS_IN", 0), "output": ("PASS_OUT", 1)},
}


def frame(pdu, transaction=1, unit=1, protocol=0, length=None):
    """A Modbus TCP frame: the MBAP header (length: unit and PDU, unless given) and the PDU."""
    if length is None:
        length = len(pdu) + 1
    return struct.pack(">HHHB", transaction, protocol, length, unit) + pdu


_pending = {}  # bytes received past the frame returned, per socket


def receive(sock):
    """One reply frame, or b"" when the server closed the connection (a time-out raises); bytes
    of a reply behind it are kept for the next call on that socket."""
    data = _pending.pop(sock.fileno(), b"")
    try:
        while len(data) < 6 or len(data) < 6 + struct.unpack(">H", data[4:6])[0]:
            chunk = sock.recv(1024)
            if not chunk:
                return b""
            data += chunk
    except ConnectionResetError:
        return b""
    end = 6 + struct.unpack(">H", data[4:6])[0]
    if len(data) > end:
        _pending[sock.fileno()] = data[end:]
    return data[:end]


def exception_of(reply):
    """(function byte as replied, exception code) of an exception reply, None for a normal one."""
    function = reply[7]
    return (function, reply[8]) if function & 0x80 else None


def library(name):
    return os.path.join(LIBRARY_DIR, "lib%s.so" % name)


def wait_until(predicate, timeout=10.0, interval=0.02):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


class PlchostServer:
    """plchost LIB --modbus 127.0.0.1:0 [extra], until stop(); the port it chose in .port. With
    seconds None it runs until stopped."""

    def __init__(self, deliverable, extra=(), seconds=120):
        self.lines = []
        self._lock = threading.Lock()
        args = [PLCHOST, library(deliverable), "--modbus", HOST + ":0"]
        if seconds is not None:
            args += ["--seconds", str(seconds)]
        self.process = subprocess.Popen(args + list(extra), stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self._readers = [threading.Thread(target=self._read, args=(stream,), daemon=True)
                         for stream in (self.process.stdout, self.process.stderr)]
        for reader in self._readers:
            reader.start()
        found = wait_until(lambda: self._port_line(), timeout=30)
        if not found:
            self.stop()
            raise RuntimeError("plchost did not start serving:\n" + self.output())
        self.port = int(found.group(1))

    def _read(self, stream):
        for line in stream:
            with self._lock:
                self.lines.append(line.rstrip("\n"))

    def _port_line(self):
        with self._lock:
            for line in self.lines:
                match = re.search(r"modbus: serving 127\.0\.0\.1:(\d+)", line)
                if match:
                    return match
        return None

    def output(self):
        with self._lock:
            return "\n".join(self.lines)

    def open_descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.process.pid))

    def stop(self):
        """Ctrl-C, as a user stops it; returns the exit status (130 when stopped by it)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            code = self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
        for reader in self._readers:
            reader.join(5)
        return code
