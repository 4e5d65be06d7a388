"""plchost's web view in a real browser (headless Chromium driven by Selenium) and against plain
HTTP requests: the page, forcing from it, the trend, errors at the field, the token, several
browsers, and a browser that stops reading."""

import ctypes
import ctypes.util
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from web_fixture import (HOST, PLCHOST, EventReader, WebPlchost, chromium,  # noqa: E402
                         close_chromium, frame, library, receive, wait_until)

ROW = "document.querySelector('tr[data-name=\"' + CSS.escape(arguments[0]) + '\"]')"


def shown_value(driver, name):
    return driver.execute_script(
        "const row = " + ROW + "; return row ? row.querySelector('td.value').textContent : null;",
        name)


def is_marked_forced(driver, name):
    return driver.execute_script("const row = " + ROW + "; return !!row && "
                                 "row.classList.contains('forced');", name)


def force_from_page(driver, name, value, verb="force"):
    """Types the value into the variable's field, presses the button; the field's message."""
    driver.execute_script(
        "const row = " + ROW + "; const input = row.querySelector('input.force-value');"
        "input.value = arguments[1]; row.querySelector('.field-message').textContent = '';"
        "row.querySelector('button.' + arguments[2]).click();", name, value, verb)
    return wait_until(lambda: driver.execute_script(
        "const m = " + ROW + ".querySelector('.field-message');"
        "return m.textContent && m.textContent !== '…' ? [m.className, m.textContent] : null;",
        name), timeout=20)


def rows_received(driver):
    return driver.execute_script("return window.orlinta.rowsReceived;")


class PageCase(unittest.TestCase):
    """One plchost and one browser for the page's own behaviour."""

    @classmethod
    def setUpClass(cls):
        cls.plchost = WebPlchost("toggleplc")
        cls.driver = chromium()
        cls.driver.get(cls.plchost.url)
        if not wait_until(lambda: shown_value(cls.driver, "A_OUT") in ("TRUE", "FALSE"), 30):
            raise RuntimeError("the page never showed A_OUT:\n" + cls.plchost.output())

    @classmethod
    def tearDownClass(cls):
        close_chromium(cls.driver)
        cls.plchost.stop_cleanly()

    def test_page_loads_without_console_errors_and_shows_every_variable(self):
        # A browser of its own: the other cases' refused writes are errors in their consoles.
        driver = chromium()
        try:
            driver.get(self.plchost.url)
            self.assertTrue(wait_until(lambda: shown_value(driver, "A_OUT") in ("TRUE", "FALSE")))
            self.assertTrue(wait_until(lambda: driver.execute_script(
                "return window.orlinta.status !== null;")))
            names = driver.execute_script(
                "return [...document.querySelectorAll('tr[data-name]')].map(r => r.dataset.name);")
            # The instances are groups of the tree.
            groups = driver.execute_script(
                "return [...document.querySelectorAll('tr.group')].map(r => r.dataset.group);")
            log = driver.get_log("browser")
        finally:
            close_chromium(driver)
        self.assertEqual(len(names), 28)
        for name in ("MASTER_IN", "MASTER_ON", "A_IN1", "A_OUT", "TOGGLE_A.OUT",
                     "TOGGLE_MASTER.IN_PREV"):
            self.assertIn(name, names)
        self.assertEqual(sorted(groups), ["TOGGLE_A", "TOGGLE_B", "TOGGLE_MASTER"])
        self.assertEqual([entry for entry in log if entry["level"] in ("SEVERE", "WARNING")], [])

    def test_forcing_a_in1_from_the_page_flips_a_out(self):
        # The master on (a rising edge of MASTER_IN), then a rising edge of A_IN1.
        for name in ("MASTER_IN", "A_IN1"):
            self.assertEqual(force_from_page(self.driver, name, "FALSE")[0],
                             "field-message field-ok")
        self.assertTrue(wait_until(lambda: shown_value(self.driver, "A_IN1") == "FALSE"))
        if shown_value(self.driver, "MASTER_ON") != "TRUE":
            force_from_page(self.driver, "MASTER_IN", "TRUE")
            self.assertTrue(wait_until(lambda: shown_value(self.driver, "MASTER_ON") == "TRUE"))
        before = shown_value(self.driver, "A_OUT")
        kind, message = force_from_page(self.driver, "A_IN1", "TRUE")
        self.assertEqual(kind, "field-message field-ok", message)
        self.assertIn("A_IN1 forced to TRUE", message)
        flipped = "FALSE" if before == "TRUE" else "TRUE"
        self.assertTrue(wait_until(lambda: shown_value(self.driver, "A_OUT") == flipped),
                        "A_OUT stayed " + before)
        self.assertTrue(wait_until(lambda: is_marked_forced(self.driver, "A_IN1")))
        self.assertFalse(is_marked_forced(self.driver, "A_OUT"))
        # Released, the mark goes.
        self.assertEqual(force_from_page(self.driver, "A_IN1", "", "release")[0],
                         "field-message field-ok")
        self.assertTrue(wait_until(lambda: not is_marked_forced(self.driver, "A_IN1")))

    def test_a_selected_variable_draws_points_in_the_trend(self):
        self.driver.execute_script(
            "const pick = " + ROW + ".querySelector('input.trend-pick');"
            "if (!pick.checked) pick.click();", "MASTER_ON")
        drawn = wait_until(lambda: self.driver.execute_script(
            "const sets = window.orlinta.trend.lanes.data.datasets;"
            "return sets.length === 1 && sets[0].label === 'MASTER_ON' ? sets[0].data.length : 0;"
        ) > 5)
        self.assertTrue(drawn)
        csv = self.driver.execute_script("return window.orlinta.trend.csv();").splitlines()
        self.assertEqual(csv[0], 'time_s,"MASTER_ON"')
        self.assertRegex(csv[-1], r'^\d+\.\d{6},"(TRUE|FALSE)"$')

    def test_a_wrong_value_or_name_shows_its_error_at_the_field(self):
        cases = [
            ("A_IN1", "maybe", "'maybe' is not a value of type BOOL for A_IN1"),
            ("A_IN1", "", "no value after A_IN1"),
        ]
        for name, value, expected in cases:
            with self.subTest(value=value):
                kind, message = force_from_page(self.driver, name, value)
                self.assertEqual(kind, "field-message field-error")
                self.assertIn(expected, message)
        status, answer = self.plchost.write("force", "A_INX", "TRUE", token=self.plchost.token)
        self.assertEqual(status, 422)
        self.assertIn("unknown variable 'A_INX'", answer["error"])
        self.assertIn("A_IN1", answer["error"])  # the suggestion

    def test_a_page_without_the_token_shows_the_refusal_at_the_field(self):
        self.driver.execute_script("document.getElementById('token').value = 'wrong';")
        try:
            kind, message = force_from_page(self.driver, "B_IN", "TRUE")
        finally:
            self.driver.execute_script(
                "document.getElementById('token').value = sessionStorage.getItem('orlinta-token');")
        self.assertEqual(kind, "field-message field-error")
        self.assertIn("needs the token", message)


class RequestCase(unittest.TestCase):
    """Requests a page would not send: each is refused, and a refused write forces nothing."""

    @classmethod
    def setUpClass(cls):
        cls.plchost = WebPlchost("toggleplc", extra=("--web-token", "a-token-of-our-own-0123"))

    @classmethod
    def tearDownClass(cls):
        cls.plchost.stop_cleanly()

    def host(self):
        return {"Host": "127.0.0.1:%d" % self.plchost.port}

    def test_the_given_token_is_the_one_printed(self):
        self.assertEqual(self.plchost.token, "a-token-of-our-own-0123")

    def test_a_write_without_the_right_token_is_refused_and_forces_nothing(self):
        for token in (None, "", "a-token-of-our-own-012", "a-token-of-our-own-0124"):
            with self.subTest(token=token):
                status, answer = self.plchost.write("force", "B_IN", "TRUE", token=token)
                self.assertEqual(status, 401)
                self.assertIn("needs the token", answer["error"])
        # Blocks go on arriving with B_IN neither TRUE nor forced.
        reader = EventReader(self.plchost.port, receive_buffer=1 << 20)
        try:
            first = reader.read_until(r'"t":(\d+)')
            self.assertIsNotNone(first)
            later = int(first.group(1)) + 20
            rows = reader.read_until(r'"t":(%d|[1-9]\d{%d,})' % (later, len(str(later))))
            self.assertIsNotNone(rows)
        finally:
            reader.close()
        self.assertNotRegex(reader.text, r'"f":"[01]{5}1')  # B_IN is column 5
        self.assertNotIn("B_IN", self.plchost.output())

    def test_requests_outside_the_page_are_refused(self):
        token = {"X-Orlinta-Token": self.plchost.token}
        form = {"Content-Type": "application/x-www-form-urlencoded"}
        port = self.plchost.port
        cases = [
            ("GET", "/../../etc/passwd", None, {}, 404),
            ("GET", "/%2e%2e/%2e%2e/etc/passwd", None, {}, 404),
            ("GET", "/app.js/../../etc/passwd", None, {}, 404),
            ("GET", "/usr/share/javascript/chart.js/chart.min.js", None, {}, 404),
            ("GET", "/api/force", None, {}, 405),
            ("PUT", "/", "x", {}, 405),
            ("DELETE", "/api/events", None, {}, 405),
            ("GET", "/api/events", None, {}, 400),  # not a WebSocket
            # DNS rebinding: a name that is not this machine's.
            ("GET", "/", None, {"Host": "attacker.example:%d" % port}, 400),
            ("POST", "/api/force", "name=B_IN&value=TRUE",
             dict(token, **form, Host="attacker.example:%d" % port), 400),
            # Another site's page that got the token still cannot write.
            ("POST", "/api/force", "name=B_IN&value=TRUE",
             dict(token, **form, Origin="http://attacker.example"), 403),
            ("POST", "/api/force", "name=B_IN&value=TRUE", dict(token, **{"Content-Type": "text/plain"}),
             415),
            ("POST", "/api/force", "name=B_IN&value=" + "1" * 5000, dict(token, **form), 413),
            ("POST", "/api/force", "name=B_IN", dict(token, **form), 400),
            ("POST", "/api/force", "name=B_IN%0Aquit&value=TRUE", dict(token, **form), 422),
        ]
        for method, path, body, headers, expected in cases:
            with self.subTest(method=method, path=path, headers=headers):
                sent = self.host()
                sent.update(headers)
                status, _ = self.plchost.request(method, path, body, sent)
                self.assertEqual(status, expected)
        status, _ = self.plchost.write("force", "B_IN", "FALSE", token=self.plchost.token)
        self.assertEqual(status, 200)  # the server still serves after all of them
        self.assertNotIn("force B_IN TRUE", self.plchost.output())
        self.assertIn("force B_IN FALSE", self.plchost.output())

    def test_the_event_socket_opens_only_to_the_page_s_own_origin(self):
        own = EventReader(self.plchost.port, origin="http://127.0.0.1:%d" % self.plchost.port)
        other = EventReader(self.plchost.port, origin="http://attacker.example")
        try:
            self.assertTrue(own.upgraded)
            self.assertIsNotNone(own.read_until('"type":"hello"'))
            self.assertFalse(other.upgraded)
            self.assertIsNone(other.read_until('"type"', timeout=2))
        finally:
            own.close()
            other.close()

    def test_an_ipv6_address_is_refused_by_a_server_without_ipv6(self):
        # Debian's civetweb has no IPv6: the option is refused before anything starts.
        civetweb = ctypes.CDLL(ctypes.util.find_library("civetweb") or "libcivetweb.so")
        if civetweb.mg_check_feature(8):  # 8: IPv6
            self.skipTest("this civetweb serves IPv6")
        run = subprocess.run([PLCHOST, library("toggleplc"), "--web", "[::1]:0", "--cycles", "3"],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertIn("[::1] is an IPv6 address, and the web server this plchost is built with "
                      "(civetweb) has no IPv6", run.stderr)
        self.assertNotIn("cycles ran", run.stdout)

    def test_a_read_only_view_refuses_every_write(self):
        plchost = WebPlchost("toggleplc", extra=("--web-read-only",))
        try:
            for verb, value in (("force", "TRUE"), ("release", None)):
                status, answer = plchost.write(verb, "B_IN", value, token=plchost.token)
                self.assertEqual(status, 403)
                self.assertIn("read-only", answer["error"])
            status, _ = plchost.request("GET", "/", headers={"Host": "localhost:%d" % plchost.port})
            self.assertEqual(status, 200)
        finally:
            plchost.stop_cleanly()


class BrowsersCase(unittest.TestCase):
    """Several browsers on a 1 ms cycle."""

    @classmethod
    def setUpClass(cls):
        cls.plchost = WebPlchost("toggleplc", extra=("--period", "1"))
        cls.drivers = []

    @classmethod
    def tearDownClass(cls):
        for driver in cls.drivers:
            close_chromium(driver)
        cls.plchost.stop_cleanly()

    def browser(self):
        driver = chromium()
        self.drivers.append(driver)
        driver.get(self.plchost.url)
        self.assertTrue(wait_until(lambda: shown_value(driver, "A_OUT") in ("TRUE", "FALSE"), 30))
        return driver

    def test_two_browsers_both_update(self):
        first, second = self.browser(), self.browser()
        counts = [rows_received(d) for d in (first, second)]
        for driver, count in zip((first, second), counts):
            self.assertTrue(wait_until(lambda: rows_received(driver) > count + 500))
        # A force from one shows in both.
        self.assertEqual(force_from_page(first, "B_IN", "TRUE")[0], "field-message field-ok")
        for driver in (first, second):
            self.assertTrue(wait_until(lambda: is_marked_forced(driver, "B_IN")))
        force_from_page(second, "B_IN", "", "release")
        for driver in (first, second):
            self.assertTrue(wait_until(lambda: not is_marked_forced(driver, "B_IN")))

    def test_a_browser_that_stops_reading_does_not_slow_the_other(self):
        watcher = self.browser()
        stalled = EventReader(self.plchost.port)
        try:
            self.assertTrue(stalled.upgraded)
            self.assertIsNotNone(stalled.read_until('"type":"hello"'),
                                 "%d bytes unread, read: %s" % (len(stalled.raw), stalled.text[:300]))
            # Stop reading; the other goes on. Its queue overflows within seconds at 1000 blocks/s.
            behind = wait_until(lambda: watcher.execute_script(
                "const s = window.orlinta.status; return s && s.browsers_behind >= 1;"), 60)
            self.assertTrue(behind, "the stalled reader's queue never overflowed")
            count = rows_received(watcher)
            self.assertTrue(wait_until(lambda: rows_received(watcher) > count + 1000, 30))
            self.assertEqual(watcher.execute_script("return window.orlinta.missed;"), 0)
            # Read again: the stalled reader is told how much it missed.
            told = stalled.read_until(r'\{"type":"lagging","data":\{"missed":(\d+)\}\}', 30)
            self.assertIsNotNone(told)
            self.assertGreater(int(told.group(1)), 0)
        finally:
            stalled.close()


class LogCase(unittest.TestCase):
    def test_a_log_line_shows_with_its_level_and_as_text(self):
        # The LOGGER block of pythonplc, driven from the page: a message with markup in it.
        plchost = WebPlchost("pythonplc")
        driver = chromium()
        try:
            driver.get(plchost.url)
            self.assertTrue(wait_until(lambda: shown_value(driver, "LOG0.TRIGGER") == "FALSE"))
            for name, value in (("LOG0.MESSAGE", "'pump <b>2</b> & co'"), ("LOG0.LOG_LEVEL", "1"),
                                ("LOG0.TRIGGER", "TRUE")):
                kind, message = force_from_page(driver, name, value)
                self.assertEqual(kind, "field-message field-ok", message)
            line = wait_until(lambda: driver.execute_script(
                "const items = [...document.querySelectorAll('#log li.L1')];"
                "return items.length ? [items[0].querySelector('.level').textContent,"
                " items[0].textContent, items[0].querySelectorAll('b').length] : null;"))
            self.assertTrue(line, plchost.output())
            level, text, bold = line
            self.assertEqual(level, "WARNING")
            self.assertIn("pump <b>2</b> & co", text)
            self.assertEqual(bold, 0)  # shown as text, not as markup
        finally:
            close_chromium(driver)
            plchost.stop_cleanly()


class ModbusCase(unittest.TestCase):
    """The web view and the Modbus server on one debugger session."""

    def test_a_modbus_write_shows_in_the_page(self):
        plchost = WebPlchost("toggleplc", extra=("--modbus", HOST + ":0"))
        driver = chromium()
        try:
            serving = wait_until(lambda: re.search(r"modbus: serving 127\.0\.0\.1:(\d+)",
                                                   plchost.output()))
            self.assertTrue(serving, plchost.output())
            modbus_port = int(serving.group(1))
            driver.get(plchost.url)
            self.assertTrue(wait_until(lambda: shown_value(driver, "B_IN") == "FALSE"))
            with socket.create_connection((HOST, modbus_port), timeout=10) as client:
                client.sendall(frame(bytes([5, 0, 5, 0xFF, 0])))  # FC05: coil 5, B_IN, on
                self.assertEqual(receive(client)[7], 5)
            # Set for one cycle: an input keeps it after the release.
            self.assertTrue(wait_until(lambda: shown_value(driver, "B_IN") == "TRUE"))
            self.assertTrue(wait_until(lambda: driver.execute_script(
                "const s = window.orlinta.status; return s && s.modbus_port;") == modbus_port))
        finally:
            close_chromium(driver)
            plchost.stop_cleanly()


def status_line(driver):
    return driver.execute_script("return document.getElementById('status').textContent;")


class StatusLineCase(unittest.TestCase):
    """What the status line says of the retain store and of the Modbus server."""

    def test_the_retain_save_count_grows_with_each_save(self):
        folder = tempfile.mkdtemp(prefix="orlinta-web-retain-")
        plchost = WebPlchost("retainplc", cwd=folder)
        driver = chromium()
        try:
            driver.get(plchost.url)
            # A save a second: the count the page shows moves on, and no save failed.
            first = wait_until(lambda: re.search(r"retain saves (\d+)", status_line(driver)), 30)
            self.assertTrue(first, status_line(driver))
            count = int(first.group(1))
            grown = wait_until(lambda: (lambda m: m and int(m.group(1)) > count)(
                re.search(r"retain saves (\d+)", status_line(driver))), 30)
            self.assertTrue(grown, status_line(driver))
            self.assertNotIn("failed", status_line(driver))
            self.assertTrue(os.path.exists(os.path.join(folder, "retain_buffer_file")))
        finally:
            close_chromium(driver)
            plchost.stop_cleanly()
            shutil.rmtree(folder, ignore_errors=True)

    def test_the_modbus_clients_connected_are_counted(self):
        plchost = WebPlchost("toggleplc", extra=("--modbus", HOST + ":0"))
        driver = chromium()
        clients = []
        try:
            serving = wait_until(lambda: re.search(r"modbus: serving 127\.0\.0\.1:(\d+)",
                                                   plchost.output()))
            self.assertTrue(serving, plchost.output())
            driver.get(plchost.url)
            shows = lambda text: wait_until(lambda: text in status_line(driver))  # noqa: E731
            self.assertTrue(shows(", 0 clients"), status_line(driver))
            self.assertIn("nothing retained", status_line(driver))  # toggleplc retains nothing
            for expected in (", 1 client", ", 2 clients"):
                clients.append(socket.create_connection((HOST, int(serving.group(1))), 10))
                self.assertTrue(shows(expected), status_line(driver))
            for client in clients:
                client.close()
            self.assertTrue(shows(", 0 clients"), status_line(driver))
        finally:
            for client in clients:
                client.close()
            close_chromium(driver)
            plchost.stop_cleanly()


class StopCase(unittest.TestCase):
    def test_ctrl_c_ends_the_run_promptly_while_a_reader_is_stalled(self):
        plchost = WebPlchost("toggleplc", extra=("--period", "1"))
        stalled = EventReader(plchost.port)
        try:
            self.assertIsNotNone(stalled.read_until('"type":"hello"'))
            time.sleep(3)  # let its buffers and queue fill
            started = time.monotonic()
            plchost.stop_cleanly()
            self.assertLess(time.monotonic() - started, 25)
        finally:
            stalled.close()
        self.assertNotIn("did not end", plchost.output())


if __name__ == "__main__":
    unittest.main()
