#!/usr/bin/env python3
"""Virtual cycles per second of plchost --test: the toggle application and a program of 1,000
variables run a case of a million cycles each (with an `always` condition checked every cycle),
against the real-time cycle rate of their 20 ms period. Part of bench/figures.py; alone:

    bench/virtual_time.py BUILD_DIR        (the release build: build/release)
"""
import os
import subprocess
import sys
import tempfile
import time

CYCLES = 1_000_000
REAL_TIME_RATE = 1e9 / 20_000_000  # cycles per second at the libraries' 20 ms period

CASES = {
    "toggleplc": ("toggleplc",
                  "case a million cycles\n"
                  "  force MASTER_IN=TRUE@2\n  force MASTER_IN=FALSE@3\n"
                  "  force A_IN1=TRUE@5\n"
                  "  always NOT (A_OUT AND NOT MASTER_ON)\n"
                  f"  expect A_OUT @{CYCLES}\n"
                  f"  cycles {CYCLES}\nend\n"),
    # X0 counts on INT: 1,000,000 wraps to 16960.
    "thousandplc": ("1,000-variable program",
                    "case a million cycles\n"
                    "  always B499 = B0\n"
                    f"  expect X0 = 16960 @{CYCLES}\n"
                    f"  cycles {CYCLES}\nend\n"),
}


def rate(build, library, text, runs=3):
    """The best of three runs, in virtual cycles per second of the whole plchost run."""
    plchost = os.path.abspath(os.path.join(build, "plchost"))
    path = os.path.abspath(os.path.join(build, f"lib{library}.so"))
    best = None
    with tempfile.TemporaryDirectory() as folder:
        test = os.path.join(folder, "rate.test")
        with open(test, "w") as f:
            f.write(text)
        for _ in range(runs):
            start = time.perf_counter()
            done = subprocess.run([plchost, path, "--test", test], capture_output=True, text=True,
                                  cwd=folder)
            seconds = time.perf_counter() - start
            if done.returncode != 0:
                raise RuntimeError(f"{library}: {done.stdout}{done.stderr}")
            best = seconds if best is None else min(best, seconds)
    return CYCLES / best


def figures(build, add):
    for library, (name, text) in CASES.items():
        add("Virtual time", f"plchost --test, {name}: virtual cycles per second",
            rate(build, library, text), "the real-time cycle rate at its 20 ms period",
            REAL_TIME_RATE, "cycles/s",
            "a million cycles, an always condition checked in each; goal >= 100,000 for toggle"
            if library == "toggleplc" else "a million cycles, an always condition checked in each")


if __name__ == "__main__":
    rows = []
    figures(sys.argv[1], lambda *row: rows.append(row))
    for group, figure, value, base_name, base, unit, note in rows:
        print(f"{figure}: {value:,.0f} {unit} ({value / base:,.0f} x {base_name}, {base:,.0f}); {note}")
