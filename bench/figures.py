#!/usr/bin/env python3
"""Runs every measurement of the release build and prints one table: each figure beside its
baseline from the same run, and their ratio. Writes the table to <build>/bench/figures.md.

Usage: bench/figures.py BUILD_DIR [--cycle-seconds S]
"""
import argparse
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROWS = []  # (group, figure, value, baseline text, baseline, unit, note)


def add(group, figure, value, baseline_name, baseline, unit, note=""):
    ROWS.append((group, figure, value, baseline_name, baseline, unit, note))


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw)


def fmt(v, unit):
    if v is None:
        return "n/a"
    if unit in ("instr", "bytes", "KiB"):
        return f"{v:,.0f}"
    if unit == "calls/s":
        return f"{v / 1e6:,.2f} M"
    return f"{v:,.1f}"


# --- log: Google Benchmark -------------------------------------------------------------------
def log_figures(bench):
    out = run([os.path.join(bench, "log_bench"), "--benchmark_format=json",
               "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true",
               "--benchmark_min_time=0.3"]).stdout
    res = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        res[b["run_name"]] = b
    for size in (16, 64, 1024):
        one = res[f"BM_LogMessage/{size}"]
        base = res[f"BM_ClockAndCopyBaseline/{size}"]
        add("Log", f"LogMessage {size} B, one writer", one["real_time"],
            "clock read + memcpy into a ring", base["real_time"], "ns")
    for size in (16, 64, 1024):
        four = res[f"BM_LogMessage/{size}/real_time/threads:4"]
        base = res[f"BM_ClockAndCopyBaseline/{size}/real_time/threads:4"]
        add("Log", f"LogMessage {size} B, 4 writers at one level (total)",
            four["items_per_second"], "4 threads, clock + memcpy, own rings",
            base["items_per_second"], "calls/s", "higher is better")
    look = res["BM_GetOldestOfFullRing"]
    walk = res["BM_PlainTrailerWalkBaseline"]
    add("Log", "GetLogMessage of the oldest of 819 records", look["real_time"],
        "plain walk over the same trailers", walk["real_time"], "ns")


# --- instructions per cycle: callgrind ------------------------------------------------------
def callgrind_phases(bench, case, n):
    with tempfile.TemporaryDirectory() as tmp:
        run(["valgrind", "--tool=callgrind", "--collect-atstart=no",
             f"--callgrind-out-file={tmp}/cc.%p", os.path.join(bench, "cycle_cost"), case, str(n)])
        phases = {}
        for path in glob.glob(f"{tmp}/cc.*.*"):
            text = open(path).read()
            name = re.search(r"^desc: Trigger: Client Request: (\S+)", text, re.M)
            total = re.search(r"^summary: (\d+)", text, re.M)
            if name and total:
                phases[name.group(1)] = int(total.group(1)) / n
        return phases


def instruction_figures(bench):
    if shutil.which("valgrind") is None:
        add("Instructions per cycle", "valgrind missing", None, "", None, "instr")
        return
    n = 1000
    p = callgrind_phases(bench, "passplc-off", n)
    add("Instructions per cycle", "passplc cycle, debugging off", p["cycle"],
        "the program alone (config_run__)", p["body"], "instr",
        f"runtime's own share: {p['cycle'] - p['body']:,.0f}")
    p = callgrind_phases(bench, "toggle-body", n)
    add("Instructions per cycle", "toggle program translated from toggle.st (config_run__)",
        p["st"], "the hand-written toggle program", p["hand"], "instr", "at most 1.2 wanted")
    for case, label in (("toggle-28", "toggleplc, 28 rows traced: collection pass"),
                        ("toggle-1024", "1,024 traced BOOLs: collection pass"),
                        ("forces-8x128", "128 write-through forces of 8 B (+traced): passes"),
                        ("forces-4x256", "256 write-through forces of 4 B (+traced): passes")):
        p = callgrind_phases(bench, case, n)
        add("Instructions per cycle", label, p["cycle"] - p["idle"],
            "copy of the same bytes by index", p["baseline"], "instr",
            f"whole cycle {p['cycle']:,.0f}, debugging on with nothing selected {p['idle']:,.0f}")


# --- the Structured Text translator: Google Benchmark --------------------------------------
def translator_figures(bench):
    out = run([os.path.join(bench, "translator_bench"), "--benchmark_format=json",
               "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true"]).stdout
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            add("Translator", f"orlinta-stc front end on {b['lines']:,.0f} lines of ST",
                b["real_time"], "", None, "ms", "under 1,000 ms wanted")


# --- start and stop ---------------------------------------------------------------------------
def start_stop_rows(group, command):
    for period in (1, 20):
        # The library prints its own lines ("Retain size 0"); the figures are the JSON line.
        lines = run(command + ["toggleplc", str(period), "20"]).stdout
        out = json.loads([l for l in lines.splitlines() if l.startswith("{")][-1])
        add(group, f"startPLC to first cycle, period {period} ms (median)",
            out["first_cycle_us_median"] / 1000, "one period", float(period), "ms",
            f"max {out['first_cycle_us_max'] / 1000:.3f} ms; startPLC itself returns after "
            f"{out['start_returns_us_median'] / 1000:.3f} ms")
        add(group, f"stopPLC, period {period} ms (median)",
            out["stop_us_median"] / 1000, "one period", float(period), "ms",
            f"max {out['stop_us_max'] / 1000:.3f} ms")


def start_stop_figures(bench):
    start_stop_rows("Start and stop (native)", [os.path.join(bench, "start_stop")])
    # The same program built for Windows (win32-tests preset) against the DLLs of build/win32.
    build_root = os.path.dirname(os.path.dirname(os.path.abspath(bench)))
    wine_program = os.path.join(build_root, "win32-tests", "bench", "start_stop.exe")
    wine_env = os.path.join(os.path.dirname(build_root), "scripts", "wine-env")
    if os.path.exists(wine_program) and os.path.exists(wine_env):
        start_stop_rows("Start and stop (Wine)", [wine_env, wine_program])
    else:
        add("Start and stop (Wine)", "win32 DLLs under Wine", None, "", None, "ms",
            "slot: build the win32 and win32-tests presets first")


# --- memory -------------------------------------------------------------------------------------
def section_sizes(path):
    tool = "i686-w64-mingw32-size" if path.endswith(".dll") else "size"
    out = run([tool, "-A", path]).stdout
    sizes = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[0].startswith("."):
            sizes[parts[0]] = int(parts[1])
    return sizes.get(".data", 0), sizes.get(".bss", 0)


def rss_kib(build, library, seconds):
    host = os.path.join(build, "plchost")
    proc = subprocess.Popen([host, os.path.join(build, library), "--seconds", str(seconds),
                             "--trace", "all", "--quiet"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(seconds / 2)
    rss = None
    try:
        for line in open(f"/proc/{proc.pid}/status"):
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    finally:
        proc.wait(timeout=seconds + 30)
    return rss


def memory_figures(build):
    empty = section_sizes(os.path.join(build, "libemptyplc.so"))
    for lib in ("libtoggleplc.so", "libpassplc.so"):
        data, bss = section_sizes(os.path.join(build, lib))
        add("Memory", f"{lib} .data + .bss", data + bss, "libemptyplc.so (empty program)",
            empty[0] + empty[1], "bytes", f".data {data:,}, .bss {bss:,}")
    win = os.path.join(os.path.dirname(os.path.abspath(build)), "win32")
    for dll in ("toggleplc.dll", "passplc.dll"):
        path = os.path.join(win, dll)
        if os.path.exists(path) and shutil.which("i686-w64-mingw32-size"):
            data, bss = section_sizes(path)
            add("Memory", f"{dll} .data + .bss", data + bss, "", None, "bytes",
                f".data {data:,}, .bss {bss:,} (32-bit DLL of build/win32)")
    if os.path.exists(os.path.join(build, "plchost")):
        toggle = rss_kib(build, "libtoggleplc.so", 3)
        empty_rss = rss_kib(build, "libemptyplc.so", 3)
        add("Memory", "plchost running toggleplc, resident (tracing all)", toggle,
            "plchost running libemptyplc.so", empty_rss, "KiB")


# --- cycle timing (the cycle_timing tool, when it is built) ------------------------------------
CYCLE_TIMING_TEXT = []


def cycle_timing_figures(bench, out_dir, seconds):
    tool = os.path.join(bench, "cycle_timing")
    if not os.path.exists(tool):
        add("Cycle timing", "runtime vs clock_nanosleep reference loop", None,
            "reference loop", None, "µs", "SLOT: the cycle_timing tool is not on main yet")
        return
    # Its own table (runtime and reference side by side, ratios) is kept as it prints it.
    out = run([tool, "--seconds", str(seconds), "--svg",
               os.path.join(out_dir, "cycle_timing.svg")]).stdout
    # Without its progress lines and what the library prints at start.
    kept = [l for l in out.splitlines() if not l.startswith(("running ", "Retain size"))]
    CYCLE_TIMING_TEXT.append("\n".join(kept))


def table():
    lines = ["| group | figure | value | baseline | baseline value | ratio | unit | note |",
             "|---|---|---:|---|---:|---:|---|---|"]
    for group, figure, value, bname, base, unit, note in ROWS:
        ratio = f"{value / base:.2f}" if value is not None and base else ""
        lines.append(f"| {group} | {figure} | {fmt(value, unit)} | {bname} | {fmt(base, unit)} | "
                     f"{ratio} | {unit} | {note} |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--cycle-seconds", type=float, default=30)
    args = parser.parse_args()
    bench = os.path.join(args.build, "bench")
    for step in (lambda: cycle_timing_figures(bench, bench, args.cycle_seconds),
                 lambda: instruction_figures(bench), lambda: log_figures(bench),
                 lambda: translator_figures(bench),
                 lambda: memory_figures(args.build), lambda: start_stop_figures(bench)):
        step()
    machine = (f"Machine: {os.cpu_count()} cores (nproc {run(['nproc']).stdout.strip()}), "
               + next((l.split(':', 1)[1].strip() for l in open('/proc/cpuinfo')
                       if l.startswith('model name')), 'unknown CPU'))
    text = f"{machine}\n\n{table()}\n"
    for out in CYCLE_TIMING_TEXT:
        text += "\nCycle timing (bench/cycle_timing):\n\n```\n" + out.strip() + "\n```\n"
    if os.path.exists(os.path.join(bench, "cycle_timing.svg")):
        text += "\nLateness histogram: [cycle_timing.svg](cycle_timing.svg)\n"
    with open(os.path.join(bench, "figures.md"), "w") as f:
        f.write(text)
    print(text)
    print(f"written to {os.path.join(bench, 'figures.md')}")


if __name__ == "__main__":
    main()
