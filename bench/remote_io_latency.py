"""Figures of plchost's remote I/O (--modbus-io) on the loopback address: how long a device input
takes to come back from the program as a device output, and how long an outage takes to be
reported and its end to be seen.

    /usr/bin/python3 bench/remote_io_latency.py build/native [changes]   (a Python with pymodbus)

The device is tests/remote_io/device_simulator.py (pymodbus), polled every 20 ms with a 1 s
time-out; the program is tests/remote_io/remoteio.st at 20 ms, which copies DI0 to DO0. Each
change flips the device's discrete input 0 and waits for coil 16 to follow.
"""

import os
import statistics
import sys
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/native")
CHANGES = int(sys.argv[2]) if len(sys.argv) > 2 else 50
os.environ.setdefault("ORLINTA_PLCHOST", os.path.join(BUILD, "plchost"))
os.environ.setdefault("ORLINTA_LIBRARY_DIR", BUILD)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "remote_io"))
from test_remote_io import BACK_LINE, OUTAGE_LINE, Device, RemoteIoCase  # noqa: E402


def wait_for(predicate, limit=30.0):
    deadline = time.monotonic() + limit
    while not predicate():
        if time.monotonic() > deadline:
            raise RuntimeError("no change within %.0f s" % limit)
        time.sleep(0.001)
    return time.monotonic()


def main():
    RemoteIoCase.setUpClass()
    case = RemoteIoCase()
    device = Device()
    server, client = case.start(device)
    try:
        round_trips = []
        for change in range(CHANGES):
            level = (change + 1) % 2
            started = time.monotonic()
            device.set("di", 0, [level])
            round_trips.append(wait_for(lambda: device.get("co", 16, 1) == [level]) - started)
        started = time.monotonic()
        device.pause()
        reported = wait_for(lambda: OUTAGE_LINE in server.output()) - started
        time.sleep(3)
        started = time.monotonic()
        device.resume()
        back = wait_for(lambda: BACK_LINE in server.output()) - started
    finally:
        device.kill()
        case.doCleanups()
        RemoteIoCase.tearDownClass()
    ms = sorted(1000 * value for value in round_trips)
    print("input to output and back, %d changes: median %.1f ms, 90th %.1f ms, largest %.1f ms"
          % (len(ms), statistics.median(ms), ms[int(0.9 * (len(ms) - 1))], ms[-1]))
    print("outage reported %.0f ms after the device stopped answering (time-out 1 s)"
          % (1000 * reported))
    print("online again %.0f ms after it answered again (after 3 s of outage)" % (1000 * back))


if __name__ == "__main__":
    main()
