"""plchost with its web view on the loopback address, headless Chromium to watch it, and a plain
HTTP client for what a browser would not send. For the tests of this folder, the screenshot and
the benchmark.

The environment names what to run: ORLINTA_PLCHOST (the built plchost) and ORLINTA_LIBRARY_DIR
(where the deliverables lie). Every wait is bounded.
"""

import base64
import http.client
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "modbus"))
import plchost_server  # noqa: E402  (the Modbus tests' helpers: the same environment)
from plchost_server import PLCHOST, frame, library, receive  # noqa: E402,F401

HOST = "127.0.0.1"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"


def wait_until(predicate, timeout=20.0, interval=0.05):
    """The Modbus tests' wait, longer by default: a browser starts and draws slower."""
    return plchost_server.wait_until(predicate, timeout, interval)


class WebPlchost(plchost_server.PlchostServer):
    """plchost LIB --web 127.0.0.1:0 [extra] until stop(); its .port, .token and .url. The
    output, the reading of it and the stop are the Modbus tests' server's. cwd: its working
    directory, where a retaining library keeps its files."""

    def __init__(self, deliverable="toggleplc", extra=(), seconds=300, cwd=None):
        self.lines = []
        self._lock = threading.Lock()
        args = [PLCHOST, library(deliverable), "--web", HOST + ":0", "--quiet"]
        if "--seconds" not in extra and "--scenario" not in extra:
            args += ["--seconds", str(seconds)]
        self.process = subprocess.Popen(args + list(extra), stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                        text=True, cwd=cwd)
        self._readers = [threading.Thread(target=self._read, args=(stream,), daemon=True)
                         for stream in (self.process.stdout, self.process.stderr)]
        for reader in self._readers:
            reader.start()
        found = wait_until(self._address_line, timeout=30)
        if not found:
            self.stop()
            raise RuntimeError("plchost did not start its web view:\n" + self.output())
        self.port = int(found.group(1))
        self.token = found.group(2)
        self.url = "http://%s:%d/#token=%s" % (HOST, self.port, self.token)

    def _address_line(self):
        with self._lock:
            for line in self.lines:
                match = re.search(r"web view at http://127\.0\.0\.1:(\d+)/#token=([0-9A-Za-z_-]+)",
                                  line)
                if match:
                    return match
        return None

    def cpu_seconds(self):
        """User and system time of plchost so far."""
        with open("/proc/%d/stat" % self.process.pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def cycle_status(self):
        """The runtime's cycle counts, from the status event of a fresh event socket."""
        reader = EventReader(self.port, receive_buffer=1 << 20)
        try:
            found = reader.read_until(r'"type":"status","data":(\{"cycle":\{[^}]*\})', 10)
        finally:
            reader.close()
        return json.loads(found.group(1) + "}")["cycle"]

    def request(self, method, path, body=None, headers=None):
        """One request with the Host header a browser sends; (status, parsed JSON or text)."""
        connection = http.client.HTTPConnection(HOST, self.port, timeout=10)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            text = response.read().decode("utf-8", "replace")
        finally:
            connection.close()
        try:
            return response.status, json.loads(text)
        except ValueError:
            return response.status, text

    def write(self, verb, name, value=None, token=None, headers=None):
        fields = {"name": name} if value is None else {"name": name, "value": value}
        body = "&".join("%s=%s" % (k, v) for k, v in fields.items())
        sent = {"Content-Type": "application/x-www-form-urlencoded"}
        if token is not None:
            sent["X-Orlinta-Token"] = token
        sent.update(headers or {})
        return self.request("POST", "/api/" + verb, body, sent)

    def stop_cleanly(self):
        """stop(), and an AssertionError unless plchost ended by Ctrl-C with no sanitizer report."""
        code = self.stop()
        self.process.stdout.close()
        self.process.stderr.close()
        output = self.output()
        for report in ("Sanitizer", "runtime error:"):
            if report in output:
                raise AssertionError("plchost reported:\n" + output[-6000:])
        if code != 130:
            raise AssertionError("plchost ended with %d:\n%s" % (code, output[-3000:]))


class EventReader:
    """A client of the event WebSocket that reads only when asked: a browser that stops
    reading. .text holds the payloads of the messages read so far (the newest 4 MB: more than
    a whole "hello" with its 2,000 rows)."""

    def __init__(self, port, receive_buffer=4096, origin=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.connect((HOST, port))
        key = base64.b64encode(os.urandom(16)).decode()
        request = ("GET /api/events HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\n"
                   "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                   "Sec-WebSocket-Version: 13\r\n" % (HOST, port, key))
        if origin:
            request += "Origin: %s\r\n" % origin
        self.sock.sendall((request + "\r\n").encode())
        self.raw = b""
        self.text = ""
        self.upgraded = False
        self.sock.settimeout(10.0)
        while b"\r\n\r\n" not in self.raw:
            data = self.sock.recv(65536)
            if not data:
                return
            self.raw += data
        head, self.raw = self.raw.split(b"\r\n\r\n", 1)
        self.upgraded = head.startswith(b"HTTP/1.1 101")

    def _take_frames(self):
        """Moves every whole frame of .raw into .text (server frames are not masked)."""
        while len(self.raw) >= 2:
            length, at = self.raw[1] & 0x7F, 2
            if length == 126:
                length, at = (struct.unpack(">H", self.raw[2:4])[0] if len(self.raw) >= 4
                              else None), 4
            elif length == 127:
                length, at = (struct.unpack(">Q", self.raw[2:10])[0] if len(self.raw) >= 10
                              else None), 10
            if length is None or len(self.raw) < at + length:
                return
            if self.raw[0] & 0x0F == 0x1:
                payload = self.raw[at:at + length].decode("utf-8", "replace")
                self.text = (self.text + payload + "\n")[-4000000:]
            self.raw = self.raw[at + length:]

    def read_until(self, pattern, timeout=30.0):
        """Reads until the pattern is in the messages read; the match, or None at the time-out."""
        deadline = time.monotonic() + timeout
        self.sock.settimeout(1.0)
        while time.monotonic() < deadline:
            self._take_frames()
            found = re.search(pattern, self.text)
            if found:
                return found
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not data:
                break
            self.raw += data
        self._take_frames()
        return re.search(pattern, self.text)

    def close(self):
        self.sock.close()


def chromium(width=1280, height=900):
    """Headless Chromium with a fresh profile; the browser's console log is kept."""
    options = webdriver.ChromeOptions()
    profile = tempfile.mkdtemp(prefix="orlinta-chromium-")
    for argument in ("--headless", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--user-data-dir=" + profile,
                     "--window-size=%d,%d" % (width, height)):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.orlinta_profile = profile
    return driver


def close_chromium(driver):
    driver.quit()
    shutil.rmtree(driver.orlinta_profile, ignore_errors=True)
