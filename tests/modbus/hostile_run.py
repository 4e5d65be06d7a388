#!/usr/bin/env python3
"""A hostile run against plchost's Modbus server, on the loopback address only.

    hostile_run.py PLCHOST LIBRARY_DIR [--seconds 60] [--baseline S] [--light] [--realtime]

plchost serves toggleplc; for a quiet baseline and then for SECONDS under load, this samples the
cycle status (input registers), plchost's open descriptors and its resident memory twice a second.
The load, all at once: senders of malformed frames of every kind (and random bytes), a churn of
200 connections, byte-at-a-time senders (one slow enough to be cut at the 5 s frame limit, one
fast enough to be answered), stalling readers that pipeline requests and never read the replies,
and four well-behaved clients polling the coils, which count what they were answered.

Prints the figures and exits 0 when plchost ended cleanly on Ctrl-C with no sanitizer report, the
well-behaved clients were answered throughout, and the descriptors came back to the baseline; 1
otherwise. Timings are reported, not judged. Every loop stops by itself at the end of the run.
"""

import argparse
import os
import random
import re
import signal
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time

HOST = "127.0.0.1"


def frame(pdu, transaction=1, protocol=0, length=None):
    if length is None:
        length = len(pdu) + 1
    return struct.pack(">HHHB", transaction, protocol, length, 1) + pdu


MALFORMED = [
    frame(b"\x41\x00\x00"),                                   # unknown function
    frame(b"\x81\x00\x00\x00\x01"),                           # high bit set
    frame(b"\x01\x00\x00"),                                   # pdu too short
    frame(struct.pack(">BHH", 1, 0, 0)),                      # quantity 0
    frame(struct.pack(">BHH", 1, 0, 2001)),                   # quantity beyond 2000
    frame(struct.pack(">BHH", 3, 0, 126)),                    # registers beyond 125
    frame(struct.pack(">BHH", 5, 0, 0x1234)),                 # coil value neither on nor off
    frame(struct.pack(">BHHB", 15, 0, 300, 38) + bytes(38)),  # 300 coils
    frame(struct.pack(">BHHB", 15, 0, 8, 200) + b"\x01"),     # byte count past the pdu
    frame(struct.pack(">BHHH", 22, 0, 0, 0)),                 # mask write, not offered
    frame(struct.pack(">BHH", 1, 0, 1), protocol=7),          # not Modbus
    frame(b"", length=0),                                     # length zero
    frame(struct.pack(">BHH", 1, 0, 1), length=300),          # length beyond any frame
]


def read_coils(transaction, count=8):
    return frame(struct.pack(">BHH", 1, 0, count), transaction)


def receive(sock, pending):
    data = pending[0]
    while len(data) < 6 or len(data) < 6 + struct.unpack(">H", data[4:6])[0]:
        chunk = sock.recv(4096)
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    end = 6 + struct.unpack(">H", data[4:6])[0]
    pending[0] = data[end:]
    return data[:end]


class Run:
    def __init__(self, plchost, library_dir, seconds, extra=(), own_session=True):
        self.seconds = seconds
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.counts = {}
        env = dict(os.environ)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
        # plchost in a session of its own, as a service runs: Linux schedules each session as one
        # group (autogroup), so in this script's session the load below, which stands for clients
        # on other machines, would take its CPU share from the PLC thread's group.
        self.process = subprocess.Popen(
            [plchost, os.path.join(library_dir, "libtoggleplc.so"), "--modbus", HOST + ":0",
             "--quiet"] + list(extra), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            env=env, start_new_session=own_session)
        self.out = []
        self.err = []
        for stream, into in ((self.process.stdout, self.out), (self.process.stderr, self.err)):
            threading.Thread(target=self._read, args=(stream, into), daemon=True).start()
        deadline = time.monotonic() + 60
        self.port = None
        while self.port is None and time.monotonic() < deadline:
            with self.lock:
                for line in self.out:
                    match = re.search(r"modbus: serving 127\.0\.0\.1:(\d+)", line)
                    if match:
                        self.port = int(match.group(1))
            time.sleep(0.05)
        if self.port is None:
            raise RuntimeError("plchost did not start serving:\n" + "\n".join(self.err))

    def _read(self, stream, into):
        for line in stream:
            with self.lock:
                into.append(line.rstrip("\n"))

    def count(self, name, amount=1):
        with self.lock:
            self.counts[name] = self.counts.get(name, 0) + amount

    def connect(self):
        sock = socket.create_connection((HOST, self.port), timeout=5)
        sock.settimeout(5)
        return sock

    # --- measurements

    def status(self):
        sock = self.connect()
        try:
            sock.sendall(frame(struct.pack(">BHH", 4, 0, 20)))
            reply = receive(sock, [b""])
        finally:
            sock.close()
        r = struct.unpack(">20H", reply[9:49])
        word = lambda i: r[i] << 16 | r[i + 1]  # noqa: E731
        return {"tick": word(1), "late": word(5), "missed": word(7), "latest_us": word(9),
                "max_us": word(15), "cycles": word(17)}

    def sample(self):
        pid = self.process.pid
        fds = len(os.listdir("/proc/%d/fd" % pid))
        with open("/proc/%d/status" % pid) as f:
            rss = int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
        return fds, rss

    def watch(self, seconds, into):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                status = self.status()
                fds, rss = self.sample()
                into.append((time.monotonic(), status, fds, rss))
            except OSError:
                self.count("status reads failed")
            time.sleep(0.5)

    # --- the load

    def malformed_sender(self, seed):
        generator = random.Random(seed)
        while not self.stop.is_set():
            if generator.random() < 0.7:
                data = generator.choice(MALFORMED)
            else:
                data = bytes(generator.randrange(256) for _ in range(generator.randrange(1, 300)))
            try:
                sock = self.connect()
                sock.sendall(data)
                sock.settimeout(0.5)
                try:
                    sock.recv(512)
                except (socket.timeout, OSError):
                    pass
                sock.close()
                self.count("malformed frames sent")
            except OSError:
                self.count("malformed connects refused")

    def connection_churn(self):
        while not self.stop.is_set():
            flood = []
            for _ in range(200):
                try:
                    flood.append(socket.create_connection((HOST, self.port), timeout=5))
                except OSError:
                    self.count("flood connects failed")
            self.count("flood connections", len(flood))
            self.stop.wait(1.0)
            for sock in flood:
                sock.close()

    def byte_at_a_time(self, interval, name):
        request = read_coils(7)
        while not self.stop.is_set():
            try:
                sock = self.connect()
                for byte in request:
                    sock.sendall(bytes([byte]))
                    if self.stop.wait(interval):
                        break
                sock.settimeout(2)
                try:
                    answered = bool(sock.recv(64))
                except (socket.timeout, OSError):
                    answered = False
                self.count(name + (" answered" if answered else " cut"))
                sock.close()
            except OSError:
                self.count(name + " cut")

    def stalling_reader(self):
        while not self.stop.is_set():
            try:
                sock = self.connect()
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                sock.settimeout(0.2)
                for transaction in range(20000):
                    if self.stop.is_set():
                        break
                    sock.sendall(read_coils(transaction & 0xFFFF, 2000 if transaction % 2 else 28))
                self.count("stalling reader rounds")
                sock.close()
            except OSError:
                self.count("stalling readers blocked or closed")
            self.stop.wait(0.2)

    def good_client(self, number, gaps):
        transaction = 0
        last_answer = time.monotonic()
        largest_gap = 0.0
        while not self.stop.is_set():
            try:
                sock = self.connect()
                pending = [b""]
                while not self.stop.is_set():
                    transaction = (transaction + 1) & 0xFFFF
                    sock.sendall(read_coils(transaction, 28))
                    reply = receive(sock, pending)
                    if struct.unpack(">H", reply[:2])[0] != transaction or reply[7] & 0x80:
                        self.count("good client wrong replies")
                        break
                    now = time.monotonic()
                    largest_gap = max(largest_gap, now - last_answer)
                    last_answer = now
                    self.count("good client replies")
                    time.sleep(0.01)
                sock.close()
            except OSError:
                self.count("good client reconnects")
        gaps[number] = largest_gap

    def load(self, light):
        gaps = {}
        senders, stallers, good = (2, 1, 2) if light else (4, 2, 4)
        workers = [threading.Thread(target=self.malformed_sender, args=(seed,))
                   for seed in range(senders)]
        workers.append(threading.Thread(target=self.connection_churn))
        workers.append(threading.Thread(target=self.byte_at_a_time, args=(0.7, "slow sender")))
        workers.append(threading.Thread(target=self.byte_at_a_time, args=(0.2, "trickle sender")))
        workers += [threading.Thread(target=self.stalling_reader) for _ in range(stallers)]
        workers += [threading.Thread(target=self.good_client, args=(n, gaps)) for n in range(good)]
        for worker in workers:
            worker.daemon = True
            worker.start()
        return workers, gaps


def lateness(samples):
    if len(samples) < 2:  # every sample failed: nothing to tell
        return 0, 0, 0, 0, 0
    first, last = samples[0][1], samples[-1][1]
    cycles = last["cycles"] - first["cycles"]
    late = last["late"] - first["late"]
    latest = [s[1]["latest_us"] for s in samples]
    return cycles, late, statistics.median(latest), max(latest), last["missed"] - first["missed"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("plchost")
    parser.add_argument("library_dir")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--baseline", type=float, default=None)
    parser.add_argument("--light", action="store_true",
                        help="half the senders and clients (the bounded form CI runs)")
    parser.add_argument("--realtime", action="store_true",
                        help="run the PLC thread under SCHED_FIFO (plchost --realtime)")
    parser.add_argument("--same-session", action="store_true",
                        help="run plchost in this script's session (and scheduling group)")
    args = parser.parse_args()
    baseline_seconds = args.baseline if args.baseline is not None else min(10, args.seconds)
    run = Run(args.plchost, args.library_dir, args.seconds,
              ["--realtime"] if args.realtime else [], own_session=not args.same_session)
    time.sleep(1)
    baseline = []
    run.watch(baseline_seconds, baseline)
    workers, gaps = run.load(args.light)
    hostile = []
    run.watch(args.seconds, hostile)
    run.stop.set()
    for worker in workers:
        worker.join(15)
    time.sleep(1.5)  # the server closes what the load left open
    settled_fds, settled_rss = run.sample()
    run.process.send_signal(signal.SIGINT)
    try:
        code = run.process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        run.process.kill()
        code = run.process.wait()
    time.sleep(0.5)
    report = [line for line in run.err if "Sanitizer" in line or "runtime error" in line]

    b_cycles, b_late, b_median, b_max, b_missed = lateness(baseline)
    h_cycles, h_late, h_median, h_max, h_missed = lateness(hostile)
    if not baseline or not hostile:
        print("PROBLEM: no sample of the cycle status could be read")
        return 1
    fds = [s[2] for s in hostile]
    rss = [s[3] for s in hostile]
    print("baseline %.0f s: %d cycles, %d late (> 1 ms), %d missed, latest lateness median %d us, "
          "largest sampled %d us" % (baseline_seconds, b_cycles, b_late, b_missed, b_median, b_max))
    print("hostile  %.0f s: %d cycles, %d late (> 1 ms), %d missed, latest lateness median %d us, "
          "largest sampled %d us" % (args.seconds, h_cycles, h_late, h_missed, h_median, h_max))
    print("descriptors: baseline %d, under load %d..%d, after the load %d" %
          (baseline[-1][2], min(fds), max(fds), settled_fds))
    print("resident memory (KiB): baseline %d, under load %d..%d, first/last quarter %d/%d, "
          "after %d" % (baseline[-1][3], min(rss), max(rss), rss[len(rss) // 4],
                        rss[-1], settled_rss))
    for name in sorted(run.counts):
        print("%s: %d" % (name, run.counts[name]))
    print("good clients' largest gap between replies: %s s" %
          ", ".join("%.2f" % gaps[n] for n in sorted(gaps)))
    print("plchost exit status %d; sanitizer report lines: %d" % (code, len(report)))
    for line in report[:20]:
        print("  " + line)
    problems = []
    if code != 130:
        problems.append("plchost ended with %d" % code)
    if report:
        problems.append("a sanitizer report")
    if run.counts.get("good client replies", 0) == 0 or run.counts.get("good client wrong replies"):
        problems.append("the well-behaved clients were not served")
    # A generous bound: a client waiting this long was locked out, not slowed down.
    if max(gaps.values(), default=99) > 10:
        problems.append("a well-behaved client waited more than 10 s")
    if settled_fds > baseline[-1][2]:
        problems.append("descriptors left open: %d, baseline %d" % (settled_fds, baseline[-1][2]))
    for problem in problems:
        print("PROBLEM: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
