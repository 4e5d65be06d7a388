"""plchost --modbus-io against a Modbus TCP device nobody here wrote: a pymodbus server
(device_simulator.py) on the loopback address. The device's inputs drive the program's %IX and %IW
variables and come back, through the program, as its %QX and %QW outputs; a device that stops
answering, or goes away, is reported once, keeps its inputs and shows as offline in plchost's
status registers until it answers again.

The program is tests/remote_io/remoteio.st; the test copies its library into a scratch folder with
a variable list that adds the locations."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "modbus"))
import plchost_server  # noqa: E402
from plchost_server import HOST, PLCHOST, PlchostServer, wait_until  # noqa: E402

from pymodbus.client import ModbusTcpClient  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
BUILT_DIR = plchost_server.LIBRARY_DIR  # where the build put libremoteio.so and its list
UNIT = 7
LOCATIONS = dict([("DI%d" % i, "%%IX0.%d" % i) for i in range(8)] +
                 [("DO%d" % i, "%%QX0.%d" % i) for i in range(8)] +
                 [("AI0", "%IW2"), ("AI1", "%IW3"), ("AO0", "%QW0"), ("AO1", "%QW1")])
WRITTEN = {"DO%d" % i for i in range(8)} | {"AO0", "AO1", "CYCLES"}
# plchost's own server, to watch the program's inputs: DI0..DI7 coils 0-7, AI0 and AI1 holding 0-1.
SERVER_MAP = "".join("DI%d,coil,%d\n" % (i, i) for i in range(8)) + "AI0,holding,0\nAI1,holding,1\n"
REMOTE_DEVICES, FIRST_OFFLINE_FLAG = 22, 23
OUTAGE_LINE, BACK_LINE = "does not answer", "answers again"
PATTERN, SECOND_PATTERN = [1, 0, 1, 1, 0, 0, 1, 0], [0, 1, 1, 0, 1, 0, 0, 1]


def io_file(port, extra=""):
    return ("\ufeff# the simulator as remote I/O\n"
            "device sim 127.0.0.1:%d unit %d period 20ms timeout 1s\n"
            "%%IX0.0..%%IX0.7 <- sim discrete 0..7\n"
            "%%QX0.0..%%QX0.7 -> sim coil 16..23   # the outputs, 16 on\n"
            "%%IW2 <- sim input-register 3\n"
            "%%IW3 <- sim holding 5\n"
            "%%QW0 -> sim holding 10\n"
            "%%QW1 -> sim holding 11\n" % (port, UNIT)) + extra


def located_list(built_list):
    """The built variable list with the test's own location and written columns in place of any
    the translator gave."""
    lines = [line for line in built_list.splitlines() if line]
    header = lines[0].split(",")
    keep = [i for i, column in enumerate(header) if column not in ("location", "written")]
    rows = [",".join(header[i] for i in keep) + ",location,written"]
    for line in lines[1:]:
        fields = line.split(",")  # the program's names have no commas
        name = fields[1]
        rows.append("%s,%s,%s" % (",".join(fields[i] for i in keep), LOCATIONS.get(name, ""),
                                  "1" if name in WRITTEN else ""))
    return "\n".join(rows) + "\n"


class Device:
    """device_simulator.py in a process of its own; PORT 0 picks a free port."""

    def __init__(self, port=0):
        self.process = subprocess.Popen([sys.executable, os.path.join(HERE, "device_simulator.py"),
                                         str(port), str(UNIT)], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        first = self._line()
        if not first.startswith("port "):
            self.kill()
            raise RuntimeError("the device simulator did not start: %r" % first)
        self.port = int(first.split()[1])

    def _line(self):
        # Each answer comes at once; the wait is bounded by the test's own time-out (CTest).
        return self.process.stdout.readline().strip()

    def set(self, table, address, values):
        self.process.stdin.write("set %s %d %s\n" % (table, address, " ".join(map(str, values))))
        self.process.stdin.flush()
        assert self._line() == "ok"

    def get(self, table, address, count):
        self.process.stdin.write("get %s %d %d\n" % (table, address, count))
        self.process.stdin.flush()
        return [int(word) for word in self._line().split()[1:]]

    def pause(self):
        self.process.send_signal(signal.SIGSTOP)

    def resume(self):
        self.process.send_signal(signal.SIGCONT)

    def kill(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGCONT)
            self.process.kill()
        self.process.wait(timeout=30)
        self.process.stdin.close()
        self.process.stdout.close()


class RemoteIoCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.folder = cls.scratch.name
        shutil.copyfile(os.path.join(BUILT_DIR, "libremoteio.so"),
                        os.path.join(cls.folder, "libremoteio.so"))
        with open(os.path.join(BUILT_DIR, "remoteio.vars.csv")) as source:
            cls.write_file("remoteio.vars.csv", located_list(source.read()))
        cls.write_file("server.csv", SERVER_MAP)
        # PlchostServer runs LIBRARY_DIR/libNAME.so: the copy beside its located list.
        plchost_server.LIBRARY_DIR = cls.folder

    @classmethod
    def tearDownClass(cls):
        plchost_server.LIBRARY_DIR = BUILT_DIR
        cls.scratch.cleanup()

    @classmethod
    def write_file(cls, name, text):
        path = os.path.join(cls.folder, name)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        return path

    def start(self, device, extra=(), text=None):
        path = self.write_file("io.txt", text or io_file(device.port))
        server = PlchostServer("remoteio", ["--modbus-io", path, "--modbus-map",
                                            os.path.join(self.folder, "server.csv")] + list(extra))
        client = ModbusTcpClient(HOST, port=server.port)
        self.assertTrue(client.connect())
        self.addCleanup(self.stop, server, client)
        return server, client

    def stop(self, server, client):
        client.close()
        code = server.stop()
        self.assertEqual(code, 130, server.output())
        self.assertNotIn("error", server.output())

    def offline_flags(self, client, devices):
        status = client.read_input_registers(REMOTE_DEVICES, count=1 + devices, slave=1).registers
        self.assertEqual(status[0], devices, "the number of remote devices")
        return status[1:]

    def offline_flag(self, client):
        return self.offline_flags(client, 1)[0]

    def program_inputs(self, client):
        bits = client.read_coils(0, count=8, slave=1).bits[:8]
        words = client.read_holding_registers(0, count=2, slave=1).registers
        return [int(bit) for bit in bits], words

    def assert_flows(self, device, pattern, word, number):
        """The device's inputs reach the program and its outputs come back to the device."""
        device.set("di", 0, pattern)
        device.set("ir", 3, [word])
        device.set("hr", 5, [number & 0xFFFF])
        expected = pattern + [word, (2 * number) & 0xFFFF]
        self.assertTrue(wait_until(lambda: device.get("co", 16, 8) + device.get("hr", 10, 2) ==
                                   expected, timeout=20),
                        "outputs %s, wanted %s" % (device.get("co", 16, 8) +
                                                   device.get("hr", 10, 2), expected))


class InputsAndOutputs(RemoteIoCase):
    def test_device_inputs_come_back_as_its_outputs(self):
        device = Device()
        self.addCleanup(device.kill)
        server, client = self.start(device)
        self.assertIn("modbus-io: sim (127.0.0.1:%d unit %d) online" % (device.port, UNIT),
                      server.output())
        self.assertEqual(self.offline_flag(client), 0)
        self.assert_flows(device, PATTERN, 1234, -5)
        self.assertEqual(self.program_inputs(client), (PATTERN, [1234, (-5) & 0xFFFF]))
        self.assert_flows(device, SECOND_PATTERN, 0xFFFF, 300)

    def test_inputs_are_there_from_the_first_cycle(self):
        device = Device()
        self.addCleanup(device.kill)
        device.set("di", 0, PATTERN)
        # --cycles 1: the program runs once; its one output block must already hold the inputs.
        path = self.write_file("io.txt", io_file(device.port))
        run = subprocess.run([PLCHOST, os.path.join(self.folder, "libremoteio.so"), "--modbus-io",
                              path, "--trace", "DO0,DO1,DO2,DO3", "--cycles", "1"],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        first_row = [line for line in run.stdout.splitlines() if line.lstrip().startswith("1 ")]
        self.assertEqual(len(first_row), 1, run.stdout)
        self.assertEqual(first_row[0].split()[-4:], ["TRUE", "FALSE", "TRUE", "TRUE"],
                         run.stdout)

    def test_a_user_force_wins_until_released(self):
        device = Device()
        self.addCleanup(device.kill)
        device.set("di", 0, [1, 1])
        # DI0 forced FALSE from the start and released at cycle 250 (5 s at 20 ms).
        server, client = self.start(device, ["--force", "DI0=FALSE", "--force", "DI0=RELEASE@250",
                                             "--quiet"])
        # DO1 follows DI1, so the outputs reach the device; DO0 (coil 16) was written with them.
        self.assertTrue(wait_until(lambda: device.get("co", 17, 1) == [1], timeout=20),
                        "DI1 did not reach DO1")

        def tick():
            registers = client.read_input_registers(1, count=2, slave=1).registers
            return registers[0] << 16 | registers[1]
        forced_output = device.get("co", 16, 1)
        self.assertLess(tick(), 250, "the force was released before it could be checked")
        self.assertEqual(forced_output, [0], "the device overrode the user's force")
        self.assertTrue(wait_until(lambda: device.get("co", 16, 1) == [1], timeout=30),
                        "DI0 did not take the device's value after the release")
        self.assertGreaterEqual(tick(), 250)


class TwoDevices(RemoteIoCase):
    def test_each_device_has_its_own_flag(self):
        device = Device()
        self.addCleanup(device.kill)
        with socket.socket() as probe:  # a loopback port nobody listens on
            probe.bind((HOST, 0))
            closed_port = probe.getsockname()[1]
        text = io_file(device.port, "device gone 127.0.0.1:%d timeout 1s\n"
                                    "%%QW0 -> gone holding 10\n" % closed_port)
        server, client = self.start(device, text=text)
        gone = "gone (127.0.0.1:%d unit 1) %s" % (closed_port, OUTAGE_LINE)
        self.assertTrue(wait_until(lambda: gone in server.output(), timeout=20), server.output())
        self.assertTrue(wait_until(lambda: self.offline_flags(client, 2) == [0, 1], timeout=20))
        self.assert_flows(device, PATTERN, 555, 5)  # the other device goes on
        self.assertEqual(server.output().count(OUTAGE_LINE), 1, server.output())
        self.assertIn("remote I/O in 22-24", server.output())


class Refusals(RemoteIoCase):
    def test_a_refused_request_is_reported_once_and_the_device_stays_online(self):
        device = Device()
        self.addCleanup(device.kill)
        # The simulator's tables end at 199: a read and a write beyond get exception 02.
        text = io_file(device.port).replace("holding 5\n", "holding 250\n")
        text = text.replace("holding 11\n", "holding 300\n")
        server, client = self.start(device, text=text)
        device.set("di", 0, PATTERN)
        self.assertTrue(wait_until(lambda: device.get("co", 16, 8) == PATTERN, timeout=20))
        read_refused = "sim: reading holding 250: Illegal data address"
        write_refused = "sim: writing holding 300 from %QW1: Illegal data address"
        self.assertTrue(wait_until(lambda: read_refused in server.output(), timeout=20),
                        server.output())
        self.assertTrue(wait_until(lambda: write_refused in server.output(), timeout=20),
                        server.output())
        device.set("di", 0, SECOND_PATTERN)  # more polls, more refusals: still one line each
        self.assertTrue(wait_until(lambda: device.get("co", 16, 8) == SECOND_PATTERN, timeout=20))
        self.assertEqual(server.output().count(read_refused), 1, server.output())
        self.assertEqual(server.output().count(write_refused), 1, server.output())
        self.assertEqual(self.offline_flag(client), 0)
        self.assertNotIn(OUTAGE_LINE, server.output())


class Outages(RemoteIoCase):
    def check_outage(self, server, client, device_gone, device_back):
        """One outage: reported once, inputs kept, flag set; then back, flag clear, values flow.
        device_back returns the device answering from then on."""
        outages = server.output().count(OUTAGE_LINE)
        backs = server.output().count(BACK_LINE)
        kept = self.program_inputs(client)
        device_gone()
        self.assertTrue(wait_until(lambda: server.output().count(OUTAGE_LINE) > outages,
                                   timeout=20), server.output())
        self.assertTrue(wait_until(lambda: self.offline_flag(client) == 1, timeout=20))
        # Reconnection attempts fail while it is gone (the back-off starts at 0.1 s).
        time.sleep(1.5)
        self.assertEqual(self.program_inputs(client), kept, "the inputs did not keep their values")
        self.assertEqual(self.offline_flag(client), 1)
        device = device_back()
        self.assertTrue(wait_until(lambda: server.output().count(BACK_LINE) > backs, timeout=30),
                        server.output())
        self.assertTrue(wait_until(lambda: self.offline_flag(client) == 0, timeout=20))
        self.assertEqual(server.output().count(OUTAGE_LINE), outages + 1, server.output())
        self.assertEqual(server.output().count(BACK_LINE), backs + 1, server.output())
        return device

    def test_a_device_that_stops_answering_and_answers_again(self):
        device = Device()
        self.addCleanup(device.kill)
        server, client = self.start(device)
        self.assert_flows(device, PATTERN, 4321, 21)

        def back():
            device.resume()
            return device
        self.check_outage(server, client, device.pause, back)
        self.assertIn("(no reply within 1000 ms)", server.output())
        self.assert_flows(device, SECOND_PATTERN, 17, -3)

    def test_a_device_that_goes_away_and_is_restarted(self):
        first = Device()
        devices = [first]
        self.addCleanup(lambda: [device.kill() for device in devices])
        server, client = self.start(first)
        self.assert_flows(first, PATTERN, 99, 1000)

        def restarted():
            devices.append(Device(first.port))
            return devices[-1]
        device = self.check_outage(server, client, first.kill, restarted)
        self.assert_flows(device, SECOND_PATTERN, 7, -1000)


class BadFiles(RemoteIoCase):
    def test_a_malformed_file_is_refused_with_its_line(self):
        cases = [
            ("%IX0.0 -> sim coil 1\n", "io.txt:9: %IX0.0 is an input: it is read from a device"),
            ("%IX1.0 <- sim discrete 40\n", "io.txt:9: no variable is at %IX1.0"),
            ("device sim2 127.0.0.1\n", "io.txt:9: the device address is HOST:PORT"),
        ]
        for extra, message in cases:
            with self.subTest(extra=extra):
                path = self.write_file("io.txt", io_file(1502, extra))
                run = subprocess.run([PLCHOST, os.path.join(self.folder, "libremoteio.so"),
                                      "--modbus-io", path, "--cycles", "3"],
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn(path.replace("io.txt", message), run.stderr)
                self.assertNotIn("cycles ran", run.stdout)


if __name__ == "__main__":
    unittest.main()
