"""Cycle timing of the runtime against cyclictest, measured so that a ratio near 1 can be told
from the noise of a shared machine.

Every case runs the runtime (bench/cycle_timing with the probe application built as the
deliverables are, its PLC thread pinned on one CPU) and cyclictest (one measuring thread pinned on
another) at the same time, at the same period and policy, for the same time. Both main threads
sleep on a third CPU (cyclictest --mainaffinity); a loaded case starts the same program
(bench/cpu_hog, two spinning threads) on each measured CPU. A case runs in both orientations
(runtime on A and cyclictest on B, then the other way round), alternating, several times; each run
gives one ratio of two figures measured side by side, and the table reports the median ratio and
its spread. cyclictest's figures are its own exact per-wake-up latencies (-v -N, nanoseconds).
The noise floor is cyclictest against itself on the same two CPUs, run the same way: a ratio of
the runtime that lies inside that spread is not told apart from 1.
"""
import json
import math
import os
import re
import statistics
import subprocess
import tempfile

PRIORITY = 49
SPIN_FIXED_US = 50


class Case:
    def __init__(self, period_ms, loaded, realtime, spin=None):
        self.period_ms, self.loaded, self.realtime, self.spin = period_ms, loaded, realtime, spin

    def load_text(self):
        return "2 CPU-bound threads" if self.loaded else "idle"

    def policy_text(self):
        return f"SCHED_FIFO {PRIORITY}" if self.realtime else "default"

    def runtime_text(self):
        if self.spin is None:
            return "--realtime" if self.realtime else "default policy"
        return f"--realtime --spin-margin={self.spin}"


def percentile(values, q):
    """The q-quantile as bench/cycle_timing takes it: the ceil(q * n)-th smallest value."""
    ordered = sorted(values)
    index = math.ceil(q * len(ordered)) - 1
    return ordered[max(0, min(len(ordered) - 1, index))]


def summary(lateness_us):
    return {"p50_us": percentile(lateness_us, 0.50), "p99_us": percentile(lateness_us, 0.99),
            "max_us": max(lateness_us), "cycles": len(lateness_us)}


class Proc:
    """A child whose output goes to a file (cyclictest -v writes more than a pipe holds) and
    whose CPU time comes from wait4."""

    def __init__(self, command, cpu_for_main):
        self.out = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen(command, stdout=self.out, stderr=subprocess.DEVNULL,
                                     text=True,
                                     preexec_fn=lambda: os.sched_setaffinity(0, {cpu_for_main}))

    def finish(self, seconds):
        _, status, usage = os.wait4(self.proc.pid, 0)
        self.proc.returncode = os.waitstatus_to_exitcode(status)
        self.out.seek(0)
        text = self.out.read()
        self.out.close()
        if self.proc.returncode != 0:
            raise RuntimeError(f"{self.proc.args[0]} ended with {self.proc.returncode}")
        return text, (usage.ru_utime + usage.ru_stime) / seconds * 100


def cyclictest(case, cpu, main_cpu, seconds):
    command = ["cyclictest", "-t1", f"-a{cpu}", f"--mainaffinity={main_cpu}",
               f"-i{case.period_ms * 1000}", f"-D{int(seconds)}", "-v", "-N"]
    command += (["--policy=fifo", f"-p{PRIORITY}", "-m"] if case.realtime
                else ["--policy=other"])
    return Proc(command, main_cpu)


def cyclictest_lateness(text):
    samples = [int(m.group(1)) / 1000.0
               for m in re.finditer(r"^\s*\d+:\s*\d+:\s*(\d+)\s*$", text, re.M)]
    if not samples:
        raise RuntimeError("cyclictest printed no samples")
    return summary(samples)


def runtime(tool, case, cpu, main_cpu, seconds):
    command = [tool, "--seconds", str(seconds), "--periods-ms", str(case.period_ms), "--loads",
               "idle", "--cpu", str(cpu), "--no-reference", "--json", "--svg", os.devnull]
    if case.realtime:
        command += ["--realtime", str(PRIORITY)]
    if case.spin is not None:
        command += ["--spin-margin", str(case.spin)]
    return Proc(command, main_cpu)


def runtime_figures(text):
    return json.loads([l for l in text.splitlines() if l.startswith("{")][-1])


def with_load(bench, case, cpus, measure):
    hogs = []
    if case.loaded:
        hogs = [subprocess.Popen([os.path.join(bench, "cpu_hog"), str(cpu), "2"]) for cpu in cpus]
    try:
        return measure()
    finally:
        for hog in hogs:
            hog.kill()
            hog.wait()


def one_pair(bench, case, cpu_a, cpu_b, main_cpu, seconds, against_itself):
    """Runtime (or cyclictest, for the noise floor) on cpu_a beside cyclictest on cpu_b."""
    def measure():
        if against_itself:
            first = cyclictest(case, cpu_a, main_cpu, seconds)
        else:
            first = runtime(os.path.join(bench, "cycle_timing"), case, cpu_a, main_cpu, seconds)
        second = cyclictest(case, cpu_b, main_cpu, seconds)
        second_text, second_cpu = second.finish(seconds)
        first_text, first_cpu = first.finish(seconds)
        mine = cyclictest_lateness(first_text) if against_itself else runtime_figures(first_text)
        mine["cpu_percent"] = first_cpu
        theirs = cyclictest_lateness(second_text)
        theirs["cpu_percent"] = second_cpu
        return mine, theirs
    return with_load(bench, case, (cpu_a, cpu_b), measure)


def runs(bench, case, cpus, main_cpu, seconds, repeats, against_itself=False):
    """repeats runs in each orientation, alternating: [(measured, cyclictest), ...]."""
    pairs = []
    for _ in range(repeats):
        for a, b in ((cpus[0], cpus[1]), (cpus[1], cpus[0])):
            pairs.append(one_pair(bench, case, a, b, main_cpu, seconds, against_itself))
    return pairs


def ratios(pairs, key):
    return [m[key] / c[key] for m, c in pairs if c[key] > 0]


def spread_text(values):
    return f"{statistics.median(values):.2f} [{min(values):.2f}-{max(values):.2f}]"


def median_of(pairs, side, key):
    return statistics.median(p[side][key] for p in pairs)


def cases():
    for period in (20, 1):
        for loaded in (False, True):
            yield Case(period, loaded, False)
            yield Case(period, loaded, True)
            yield Case(period, loaded, True, SPIN_FIXED_US)
            yield Case(period, loaded, True, "auto")


def goal_text(case, median_ratio):
    if case.spin is None:
        return f"goal <= 1.1: {'met' if median_ratio <= 1.1 else 'not met'}"
    return f"goal <= 0.5: {'met' if median_ratio <= 0.5 else 'not met'}"


def compare(bench, seconds, repeats, add):
    """Runs every case and its noise floor; adds one row per case through add() and returns the
    detail table as Markdown lines."""
    cpus = sorted(os.sched_getaffinity(0))
    measured, main_cpu = (cpus[-1], cpus[-2]), cpus[-3]
    lines = [f"CPUs {measured[0]} and {measured[1]} measured (both orientations alternating, "
             f"{repeats} runs each, {seconds:g} s per run), main threads on CPU {main_cpu}; "
             f"loaded: bench/cpu_hog (two spinning threads) on each measured CPU; SCHED_FIFO "
             f"priority {PRIORITY}. Ratios are the median of the per-run ratios "
             f"[lowest-highest]; noise floor: cyclictest against cyclictest, run the same way.",
             "",
             "| period | load | policy | runtime | runtime p50 / p99 / max µs | CPU % | "
             "cyclictest p50 / p99 / max µs | CPU % | p50 ratio | p99 ratio | max ratio | "
             "noise floor p99 ratio | missed |",
             "|---|---|---|---|---|---:|---|---:|---|---|---|---|---:|"]
    floors = {}
    for case in cases():
        floor_key = (case.period_ms, case.loaded, case.realtime)
        if floor_key not in floors:
            floors[floor_key] = runs(bench, case, measured, main_cpu, seconds, repeats, True)
        floor = ratios(floors[floor_key], "p99_us")
        pairs = runs(bench, case, measured, main_cpu, seconds, repeats)
        p99 = ratios(pairs, "p99_us")
        missed = sum(m["missed"] for m, _ in pairs)
        label = (f"{case.period_ms} ms, {case.load_text()}, runtime {case.runtime_text()}: "
                 f"p99 lateness (median of {len(pairs)})")
        add("Cycle timing", label, median_of(pairs, 0, "p99_us"),
            f"cyclictest, {case.policy_text()}", median_of(pairs, 1, "p99_us"), "µs",
            f"{goal_text(case, statistics.median(p99))}; ratio {spread_text(p99)}; noise floor "
            f"{spread_text(floor)}; CPU {median_of(pairs, 0, 'cpu_percent'):.1f} % (cyclictest "
            f"{median_of(pairs, 1, 'cpu_percent'):.1f} %); missed {missed}",
            ratio=statistics.median(p99))
        figures = [" / ".join(f"{median_of(pairs, side, k):.1f}" for k in
                              ("p50_us", "p99_us", "max_us")) for side in (0, 1)]
        lines.append(
            f"| {case.period_ms} ms | {case.load_text()} | {case.policy_text()} | "
            f"{case.runtime_text()} | {figures[0]} | {median_of(pairs, 0, 'cpu_percent'):.1f} | "
            f"{figures[1]} | {median_of(pairs, 1, 'cpu_percent'):.1f} | "
            f"{spread_text(ratios(pairs, 'p50_us'))} | {spread_text(p99)} | "
            f"{spread_text(ratios(pairs, 'max_us'))} | {spread_text(floor)} | {missed} |")
    return lines
