"""Figures of plchost's Modbus server on the loopback address: requests per second for one and
for eight clients, and the cycle-start lateness of toggleplc with no client and with eight
clients polling as fast as they can.

    python3 bench/modbus_load.py build/native/plchost build/native/libtoggleplc.so [seconds]

Each client is a process of its own (no shared interpreter lock) that reads all 28 coils in a
loop, one request in flight. Lateness comes from the runtime's own statistics (input registers):
each run starts a fresh plchost, so its counts and its largest lateness cover that run alone.
"""

import multiprocessing
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import time

HOST = "127.0.0.1"


def start(plchost, library):
    process = subprocess.Popen([plchost, library, "--modbus", HOST + ":0"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for line in process.stdout:
        match = re.search(r"modbus: serving 127\.0\.0\.1:(\d+)", line)
        if match:
            return process, int(match.group(1))
    raise RuntimeError("plchost did not start serving")


def stop(process):
    process.send_signal(signal.SIGINT)
    process.wait(30)


def request(sock, pdu, transaction=1):
    sock.sendall(struct.pack(">HHHB", transaction, 0, len(pdu) + 1, 1) + pdu)
    data = b""
    while len(data) < 6 or len(data) < 6 + struct.unpack(">H", data[4:6])[0]:
        chunk = sock.recv(512)
        if not chunk:
            raise RuntimeError("closed")
        data += chunk
    return data


def client(port, seconds, counts, index):
    sock = socket.create_connection((HOST, port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    pdu = struct.pack(">BHH", 1, 0, 28)
    done = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        request(sock, pdu, done & 0xFFFF)
        done += 1
    counts[index] = done
    sock.close()


def status(port):
    sock = socket.create_connection((HOST, port))
    reply = request(sock, struct.pack(">BHH", 4, 0, 20))
    sock.close()
    r = struct.unpack(">20H", reply[9:49])
    return {"cycles": r[17] << 16 | r[18], "late": r[5] << 16 | r[6],
            "missed": r[7] << 16 | r[8], "max_us": r[15] << 16 | r[16]}


def run(plchost, library, clients, seconds):
    process, port = start(plchost, library)
    try:
        time.sleep(0.5)
        # Lateness of each cycle start, sampled ten times a second by a light extra client.
        samples = []
        counts = multiprocessing.Array("l", clients)
        workers = [multiprocessing.Process(target=client, args=(port, seconds, counts, i))
                   for i in range(clients)]
        for worker in workers:
            worker.start()
        sock = socket.create_connection((HOST, port))
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            reply = request(sock, struct.pack(">BHH", 4, 9, 2))
            high, low = struct.unpack(">2H", reply[9:13])
            samples.append(high << 16 | low)
            time.sleep(0.1)
        sock.close()
        for worker in workers:
            worker.join()
        final = status(port)
    finally:
        stop(process)
    samples.sort()
    return sum(counts) / seconds, final, samples


def main():
    plchost, library = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
    print("machine: %d cores, load average %.1f" % (os.cpu_count(), os.getloadavg()[0]))
    for clients in (0, 1, 8):
        rate, final, samples = run(plchost, library, clients, seconds)
        median = samples[len(samples) // 2]
        print("%d clients: %8.0f requests/s; cycles %d, late %d, missed %d, lateness median "
              "%d us, largest %d us" % (clients, rate, final["cycles"], final["late"],
                                        final["missed"], median, final["max_us"]))


if __name__ == "__main__":
    main()
