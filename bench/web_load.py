"""Figures of plchost's web view on the loopback address, on a 1 ms cycle: the time from a trace
block's arrival in plchost to its arrival in the page (median and p99 over every block every
page received), and plchost's CPU time, with 1 and with 20 browsers, beside plchost tracing the
same variables with no browser and with no web view at all.

    ORLINTA_PLCHOST=build/native/plchost ORLINTA_LIBRARY_DIR=build/native \\
        /usr/bin/python3 bench/web_load.py [seconds]

The browsers are tabs of one headless Chromium (Selenium), each a page of its own with its own
event stream. A block's arrival is stamped by plchost's debug thread as it hands the block to the
web view (the runtime signals the block at the end of the cycle, microseconds before); the page
stamps it when its event handler runs. Both read the same wall clock.
"""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "web"))
from web_fixture import (PLCHOST, WebPlchost, chromium, close_chromium, library,  # noqa: E402
                         wait_until)


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def cpu_of_plain_trace(seconds):
    """plchost --trace all at 1 ms for the same time, without the web view."""
    process = subprocess.Popen([PLCHOST, library("toggleplc"), "--trace", "all", "--quiet",
                                "--period", "1", "--seconds", str(seconds + 2)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               stdin=subprocess.DEVNULL)
    time.sleep(1)
    with open("/proc/%d/stat" % process.pid) as stat:
        first = stat.read().rsplit(")", 1)[1].split()
    time.sleep(seconds)
    with open("/proc/%d/stat" % process.pid) as stat:
        last = stat.read().rsplit(")", 1)[1].split()
    process.wait(30)
    ticks = (int(last[11]) + int(last[12])) - (int(first[11]) + int(first[12]))
    return ticks / os.sysconf("SC_CLK_TCK")


def measure(browsers, seconds):
    plchost = WebPlchost("toggleplc", extra=("--period", "1"), seconds=seconds + 120)
    driver = chromium() if browsers else None
    tabs = []
    try:
        for i in range(browsers):
            if i:
                driver.switch_to.new_window("tab")
            driver.get(plchost.url)
            tabs.append(driver.current_window_handle)
        for tab in tabs:
            driver.switch_to.window(tab)
            if not wait_until(lambda: driver.execute_script(
                    "return window.orlinta.rowsReceived > 100;"), 60):
                raise RuntimeError("a page did not update")
        time.sleep(2)
        for tab in tabs:
            driver.switch_to.window(tab)
            driver.execute_script("window.orlinta.latencies = []; window.orlinta.missed = 0;")
        cycle_before = plchost.cycle_status()
        cpu_before = plchost.cpu_seconds()
        time.sleep(seconds)
        cpu = plchost.cpu_seconds() - cpu_before
        cycle_after = plchost.cycle_status()
        latencies, missed = [], 0
        for tab in tabs:
            driver.switch_to.window(tab)
            latencies += driver.execute_script("return window.orlinta.latencies;")
            missed += driver.execute_script("return window.orlinta.missed;")
        late = [cycle_after[k] - cycle_before[k] for k in ("late", "missed")]
        return {"cpu": cpu / seconds * 100, "latencies": latencies, "missed": missed,
                "late": late}
    finally:
        if driver:
            close_chromium(driver)
        plchost.stop()


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10
    plain = cpu_of_plain_trace(seconds) / seconds * 100
    print("| browsers | blocks received | median | p99 | max | updates missed | plchost CPU "
          "| cycles late / missed |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|")
    print("| plchost --trace all, no web view | | | | | | %.1f %% | |" % plain)
    for browsers in (0, 1, 20):
        figures = measure(browsers, seconds)
        values = figures["latencies"]
        if values:
            print("| %d | %d | %.2f ms | %.2f ms | %.1f ms | %d | %.1f %% | %d / %d |" % (
                browsers, len(values), statistics.median(values), percentile(values, 0.99),
                max(values), figures["missed"], figures["cpu"], *figures["late"]))
        else:
            print("| 0 | | | | | | %.1f %% | %d / %d |" % (figures["cpu"], *figures["late"]))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
