#!/usr/bin/env python3
"""Runs every measurement of the release build and prints one table: each figure beside its
baseline from the same run, and their ratio. Writes the table to <build>/bench/figures.md.

Usage: bench/figures.py BUILD_DIR [--cycle-seconds S] [--repeats N] [--only STEP,...]
(steps: cycle, instructions, log, translator, build, memory, start-stop)
"""
import argparse
import glob
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import cycle_compare
import virtual_time

ROWS = []  # (group, figure, value, baseline text, baseline, unit, note)
LOAD_AT_START = ""


def add(group, figure, value, baseline_name, baseline, unit, note="", ratio=None):
    """ratio: the figure's own ratio (a median of paired ratios) in place of value / baseline."""
    ROWS.append((group, figure, value, baseline_name, baseline, unit, note, ratio))


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw)


def fmt(v, unit):
    if v is None:
        return "n/a"
    if unit in ("instr", "bytes", "KiB", "count"):
        return f"{v:,.0f}"
    if unit == "cycles/s":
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
        base = res[f"BM_SharedCursorBaseline/{size}/real_time/threads:4"]
        add("Log", f"LogMessage {size} B, 4 writers at one level (total)",
            four["items_per_second"], "4 threads, shared lock-free cursor, clock + memcpy",
            base["items_per_second"], "calls/s", "higher is better")
    contention_figures(bench)
    look = res["BM_GetOldestOfFullRing"]
    walk = res["BM_PlainTrailerWalkBaseline"]
    add("Log", "GetLogMessage of the oldest of 819 records", look["real_time"],
        "plain walk over the same trailers", walk["real_time"], "ns")


def contention_figures(bench):
    """Four writers at one level for 1 s each: LogMessage, the former reservation through the
    exported AtomicCompareExchange64 (its lock), and a shared lock-free cursor."""
    out = run([os.path.join(bench, "log_contention"), "--seconds", "1"]).stdout
    res = {}
    for line in out.splitlines():
        if line.startswith("{"):
            r = json.loads(line)
            res[r["variant"]] = r
    log, former, free = res["LogMessage"], res["former"], res["lockfree"]
    add("Log", "LogMessage 16 B, 4 writers at one level (total, 1 s)", log["calls_per_s"],
        "the former reservation through AtomicCompareExchange64 (Atomic64CS)",
        former["calls_per_s"], "calls/s",
        f"goal >= 2x; shared lock-free cursor baseline {free['calls_per_s'] / 1e6:.2f} M "
        f"(ratio {log['calls_per_s'] / free['calls_per_s']:.2f}); "
        f"one writer alone {res['LogMessage-alone']['calls_per_s'] / 1e6:.2f} M")
    add("Log", "one of 4 writers: p99 call time", log["one_writer_p99_ns"] / 1000,
        "the former reservation", former["one_writer_p99_ns"] / 1000, "µs",
        f"goal <= 2 µs; max {log['one_writer_max_ns'] / 1000:.1f} µs (former "
        f"{former['one_writer_max_ns'] / 1000:.1f} µs); lock-free cursor baseline p99 "
        f"{free['one_writer_p99_ns'] / 1000:.2f} µs; every call timed (two clock readings)")
    add("Log", "4 writers: voluntary context switches", log["voluntary_switches"],
        "the former reservation", former["voluntary_switches"], "count",
        f"for {log['calls']:,} and {former['calls']:,} messages")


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


def callgrind_loop(bench, milliseconds):
    """Instructions of the PLC thread's loop per cycle that it ran, the wait path included."""
    with tempfile.TemporaryDirectory() as tmp:
        out = run(["valgrind", "--tool=callgrind", "--collect-atstart=no",
                   "--toggle-collect=PlcLoop", f"--callgrind-out-file={tmp}/loop.out",
                   os.path.join(bench, "cycle_cost"), "passplc-loop", str(milliseconds)]).stdout
        cycles = re.search(r"^cycles (\d+)", out, re.M)
        total = re.search(r"^summary: (\d+)", open(f"{tmp}/loop.out").read(), re.M)
        if not cycles or not total or int(cycles.group(1)) == 0:
            return None
        return int(total.group(1)) / int(cycles.group(1))


def instruction_figures(bench):
    if shutil.which("valgrind") is None:
        add("Instructions per cycle", "valgrind missing", None, "", None, "instr")
        return
    n = 1000
    p = callgrind_phases(bench, "passplc-off", n)
    add("Instructions per cycle", "passplc cycle, debugging off", p["cycle"],
        "the program alone (config_run__)", p["body"], "instr",
        f"goal <= 200; runtime's own share: {p['cycle'] - p['body']:,.0f}")
    loop = callgrind_loop(bench, 1000)
    if loop is not None:
        add("Instructions per cycle", "passplc PLC thread per cycle, timer wait path included",
            loop, "the program alone (config_run__)", p["body"], "instr",
            "PlcLoop at 1 ms under callgrind (--toggle-collect=PlcLoop): cycle, timer wait and "
            "wake-up, user space only")
    p = callgrind_phases(bench, "toggle-body", n)
    add("Instructions per cycle", "toggle program translated from toggle.st (config_run__)",
        p["st"], "the hand-written toggle program", p["hand"], "instr", "at most 1.2 wanted")
    p = callgrind_phases(bench, "pass-body", n)
    add("Instructions per cycle", "pass-through program translated from passthrough.st "
        "(config_run__)", p["st"], "the hand-written pass-through program", p["hand"], "instr",
        "at most 1.2 wanted")
    for case, label in (("toggle-28", "toggleplc, 28 rows traced: collection pass"),
                        ("toggle-1024", "1,024 traced BOOLs: collection pass"),
                        ("forces-8x128", "128 write-through forces of 8 B (+traced): passes"),
                        ("forces-4x256", "256 write-through forces of 4 B (+traced): passes")):
        p = callgrind_phases(bench, case, n)
        add("Instructions per cycle", label, p["cycle"] - p["idle"],
            "copy of the same bytes by index", p["baseline"], "instr",
            f"whole cycle {p['cycle']:,.0f}, debugging on with nothing selected {p['idle']:,.0f}")
    # Elements of an array are rows like any other: the collection grows with their number alone.
    per_element = {}
    for count in (250, 500, 1000):
        p = callgrind_phases(bench, f"array-{count}", n)
        per_element[count] = (p["cycle"] - p["idle"]) / count
        if count == 1000:
            collection, baseline = p["cycle"] - p["idle"], p["baseline"]
    add("Instructions per cycle", "1,000 traced INT elements of an ARRAY[0..9999]: collection pass",
        collection, "copy of the same bytes by index", baseline, "instr",
        "per element at 250 / 500 / 1,000 traced: " +
        " / ".join(f"{per_element[c]:.1f}" for c in (250, 500, 1000)))


# --- the Structured Text translator: Google Benchmark --------------------------------------
def translator_figures(bench):
    out = run([os.path.join(bench, "translator_bench"), "--benchmark_format=json",
               "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true"]).stdout
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        if "Errors" in b["name"]:
            add("Translator", "20,000 undeclared names against 20,000 variables (every error)",
                b["real_time"], "", None, "ms", "was 90 s before the names' index")
        else:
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
        # stopPLC waits only for the one last cycle, which the closed timer starts at once: a
        # period is no yardstick for it.
        add(group, f"stopPLC, period {period} ms (median)",
            out["stop_us_median"] / 1000, "", None, "ms",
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


# --- cycle timing against cyclictest (bench/cycle_compare.py) -----------------------------------
CYCLE_TIMING_TEXT = []


def cycle_timing_figures(bench, seconds, repeats):
    tool = os.path.join(bench, "cycle_timing")
    if shutil.which("cyclictest") is None or not os.path.exists(tool):
        add("Cycle timing", "cyclictest (rt-tests) or the cycle_timing tool missing", None, "",
            None, "µs")
        return
    CYCLE_TIMING_TEXT.append("\n".join(cycle_compare.compare(bench, seconds, repeats, add)))


# --- building a large program with scripts/plc-build --------------------------------------------
def timed(command, **kw):
    """Wall seconds and peak resident KiB of a command that must succeed."""
    start = time.monotonic()
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                            **kw)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError(f"{command[0]} failed: {proc.stderr.read()[-2000:]}")
    proc.stderr.close()
    return time.monotonic() - start, usage.ru_maxrss


def peak_memory(bench, command):
    """Wall seconds and peak resident KiB of a command that must succeed, run by
    bench/peak_memory: a child of this interpreter would count its resident size too."""
    start = time.monotonic()
    kib = int(run([os.path.join(bench, "peak_memory")] + command).stdout.strip().splitlines()[-1])
    return time.monotonic() - start, kib


def compile_share(build_dir, since_ns):
    """The program units that the build compiled since the wall time `since_ns` (.ninja_log's
    last entry for each, by the time of its output): their count, the span from the first's start
    to the last's end, their summed time."""
    last = {}
    for line in open(os.path.join(build_dir, ".ninja_log")):
        parts = line.rstrip("\n").split("\t")
        if len(parts) >= 4 and re.search(r"/program\d+\.cpp\.o$", parts[3]):
            last[parts[3]] = (int(parts[0]) / 1000, int(parts[1]) / 1000, int(parts[2]))
    units = [(s, e) for s, e, mtime in last.values() if mtime >= since_ns]
    if not units:
        return 0, 0.0, 0.0
    return (len(units), max(e for _, e in units) - min(s for s, _ in units),
            sum(e - s for s, e in units))


def timed_rebuilds(build, source, text, native, runs):
    """plc-build after a change of the declarations (a variable more in the program's record: the
    shared header changes, every unit compiles) and after a change of one block's body (another
    constant in its first line: one unit compiles), `runs` times each. Returns both lists of
    seconds and the compile share of the median declaration build."""
    declarations, bodies, shares = [], [], []
    for i in range(runs):
        text = text.replace("N : INT; END_VAR", f"X{i} : INT; N : INT; END_VAR", 1)
        with open(source, "w") as f:
            f.write(text)
        since = time.time_ns()
        declarations.append(timed(build)[0])
        shares.append(compile_share(native, since))
        text = re.sub(r"(FUNCTION_BLOCK STAGE7\n(?:.*\n){3}A := A \+ LEVEL \* )(\d+)",
                      lambda m: m.group(1) + str(int(m.group(2)) + 1), text, count=1)
        with open(source, "w") as f:
            f.write(text)
        bodies.append(timed(build)[0])
    share = sorted(zip(declarations, shares))[len(shares) // 2][1]
    return declarations, bodies, share


def build_figures(bench, root, runs=3):
    """scripts/plc-build of the generated 10,006-line program (medians of `runs`), its twenty
    blocks alike (the C++ compiler folds the alike ones of a unit into one) and distinct. JOBS
    (the environment) limits the parallel compiles, as for plc-build itself."""
    name = "bench_large_st"
    project = os.path.join(root, "build", "plc", name)
    native = os.path.join(project, "native")
    shutil.rmtree(project, ignore_errors=True)
    jobs = os.environ.get("JOBS", str(os.cpu_count()))
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, f"{name}.st")
        build = [os.path.join(root, "scripts", "plc-build"), name, source]
        fresh = None
        for distinct in (False, True):
            lines = int(run([os.path.join(bench, "write_st_program"), source]
                            + (["--distinct-blocks"] if distinct else [])).stdout.strip())
            if fresh is None:
                fresh, _ = timed(build)
            else:
                timed(build)
            declarations, bodies, (units, span, summed) = timed_rebuilds(
                build, source, open(source).read(), native, runs)
            kind = "twenty distinct blocks" if distinct else "twenty blocks alike"
            add("Build", f"scripts/plc-build of {lines:,} lines of ST ({kind}), after a change of "
                f"the declarations (every unit compiles; median of {runs})",
                statistics.median(declarations), "", None, "s",
                f"goal <= 5 s; runs {', '.join(f'{d:.1f}' for d in declarations)}; JOBS={jobs}; "
                f"the C++ compiler on {units} program units {span:.1f} s ({summed:.1f} s summed)"
                + ("" if distinct else f"; a fresh project (configure, translator and runtime "
                   f"built too) {fresh:.1f} s"))
            add("Build", f"scripts/plc-build of {lines:,} lines of ST ({kind}), after a change of "
                f"one block's body (median of {runs})", statistics.median(bodies), "", None, "s",
                f"runs {', '.join(f'{b:.1f}' for b in bodies)}; one program unit compiles again")
        small = os.path.join(tmp, "small.st")
        with open(small, "w") as f:
            f.write("PROGRAM MAIN\nVAR N : INT; END_VAR\nN := N + 1;\nEND_PROGRAM\n")
        stc = os.path.join(native, "translator", "orlinta-stc")
        translate_s, big_kib = peak_memory(bench, [stc, "-o", os.path.join(tmp, "big"), source])
        _, small_kib = peak_memory(bench, [stc, "-o", os.path.join(tmp, "small"), small])
    add("Build", "translator's peak memory per source line", (big_kib - small_kib) * 1024 / lines,
        "", None, "bytes", f"goal <= 1,024; peak {big_kib:,} KiB against {small_kib:,} KiB for a "
        f"4-line program; the whole translation {translate_s:.2f} s")


def table():
    lines = ["| group | figure | value | baseline | baseline value | ratio | unit | note |",
             "|---|---|---:|---|---:|---:|---|---|"]
    for group, figure, value, bname, base, unit, note, own_ratio in ROWS:
        ratio = f"{value / base:.2f}" if value is not None and base else ""
        if own_ratio is not None:
            ratio = f"{own_ratio:.2f}"
        lines.append(f"| {group} | {figure} | {fmt(value, unit)} | {bname} | {fmt(base, unit)} | "
                     f"{ratio} | {unit} | {note} |")
    return "\n".join(lines)


STEPS = ("cycle", "instructions", "log", "translator", "build", "memory", "start-stop", "virtual-time")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--cycle-seconds", type=float, default=5)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--only", default=",".join(STEPS))
    args = parser.parse_args()
    bench = os.path.join(args.build, "bench")
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(bench))))
    global LOAD_AT_START
    LOAD_AT_START = " ".join(open("/proc/loadavg").read().split()[:3])
    steps = {"cycle": lambda: cycle_timing_figures(bench, args.cycle_seconds, args.repeats),
             "instructions": lambda: instruction_figures(bench), "log": lambda: log_figures(bench),
             "translator": lambda: translator_figures(bench),
             "build": lambda: build_figures(bench, root),
             "memory": lambda: memory_figures(args.build),
             "start-stop": lambda: start_stop_figures(bench)}
    for name in args.only.split(","):
        steps[name]()
    machine = (f"Machine: {os.cpu_count()} cores (nproc {run(['nproc']).stdout.strip()}), "
               + next((l.split(':', 1)[1].strip() for l in open('/proc/cpuinfo')
                       if l.startswith('model name')), 'unknown CPU')
               + f"; load average at the start {LOAD_AT_START}, at the end "
               + " ".join(open("/proc/loadavg").read().split()[:3]))
    text = f"{machine}\n\n{table()}\n"
    for out in CYCLE_TIMING_TEXT:
        text += ("\nCycle timing against cyclictest (bench/cycle_timing beside cyclictest, "
                 "same time, period and policy; µs, both exact; medians over the runs):\n\n"
                 + out.strip() + "\n")
    with open(os.path.join(bench, "figures.md"), "w") as f:
        f.write(text)
    print(text)
    print(f"written to {os.path.join(bench, 'figures.md')}")


if __name__ == "__main__":
    main()
