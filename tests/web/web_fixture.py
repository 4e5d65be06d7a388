"""plchost with its web view on the loopback address, headless Chromium to watch it, and a plain
HTTP client for what a browser would not send. For the tests of this folder, the screenshot and
the benchmark.

The environment names what to run: ORLINTA_PLCHOST (the built plchost) and ORLINTA_LIBRARY_DIR
(where the deliverables lie). Every wait is bounded.
"""

import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

PLCHOST = os.environ.get("ORLINTA_PLCHOST", "")
LIBRARY_DIR = os.environ.get("ORLINTA_LIBRARY_DIR", "")
HOST = "127.0.0.1"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"


def library(name):
    return os.path.join(LIBRARY_DIR, "lib%s.so" % name)


def wait_until(predicate, timeout=20.0, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


class WebPlchost:
    """plchost LIB --web 127.0.0.1:0 [extra] until stop(); its .port, .token and .url."""

    def __init__(self, deliverable="toggleplc", extra=(), seconds=300):
        self.lines = []
        self._lock = threading.Lock()
        args = [PLCHOST, library(deliverable), "--web", HOST + ":0", "--quiet"]
        if "--seconds" not in extra and "--scenario" not in extra:
            args += ["--seconds", str(seconds)]
        self.process = subprocess.Popen(args + list(extra), stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                        text=True)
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

    def _read(self, stream):
        for line in stream:
            with self._lock:
                self.lines.append(line.rstrip("\n"))

    def _address_line(self):
        with self._lock:
            for line in self.lines:
                match = re.search(r"web view at http://127\.0\.0\.1:(\d+)/#token=([0-9A-Za-z_-]+)",
                                  line)
                if match:
                    return match
        return None

    def output(self):
        with self._lock:
            return "\n".join(self.lines)

    def cpu_seconds(self):
        """User and system time of plchost so far."""
        with open("/proc/%d/stat" % self.process.pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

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

    def stop(self):
        """Ctrl-C, as a user stops it; returns the exit status (130 when stopped by it)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            code = self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
        for reader in self._readers:
            reader.join(5)
        self.process.stdout.close()
        self.process.stderr.close()
        return code


class EventReader:
    """A client of /api/events that reads only when asked: a browser that stops reading."""

    def __init__(self, port, receive_buffer=4096):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.connect((HOST, port))
        self.sock.sendall(("GET /api/events HTTP/1.1\r\nHost: %s:%d\r\n\r\n" %
                           (HOST, port)).encode())
        self.text = ""

    def read_until(self, pattern, timeout=30.0):
        """Reads until the pattern is in what was read; the match, or None at the time-out."""
        deadline = time.monotonic() + timeout
        self.sock.settimeout(1.0)
        while time.monotonic() < deadline:
            found = re.search(pattern, self.text)
            if found:
                return found
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not data:
                break
            # Only the tail is searched again: a long run must not make every read slower.
            self.text = self.text[-200000:] + data.decode("utf-8", "replace")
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
