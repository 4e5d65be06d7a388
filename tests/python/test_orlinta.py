"""Tests of the Python host package (orlinta, installed from host/python by tests/python/run) against
the test-only application libpythonplc.

Each test loads a private copy of the library (fresh globals), runs it under the platform's manual
clock so that every step is exactly one scan cycle, and drives the blocks' inputs by writing their
cells in RES0__INSTANCE0 between cycles. Every wait is bounded.

The library folder comes from ORLINTA_LIBRARY_DIR (set by tests/python/run) or defaults to
build/native of the source tree.
"""

import ctypes
import datetime
import inspect
import json
import os
import shutil
import sys
import tempfile
import threading
import time
import unittest

import orlinta

LIBRARY_DIR = os.environ.get(
    "ORLINTA_LIBRARY_DIR",
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "native"))
PACKAGE_PREFIX = os.environ.get("ORLINTA_PACKAGE_PREFIX")
LIBRARY_NAME = "libpythonplc.so" if os.name != "nt" else "pythonplc.dll"
PERIOD_NS = 20000000
REQ_QUEUED, REQ_TAKEN = 1, 2


def cell(value_type):
    return type("Cell", (ctypes.Structure,), {"_fields_": [("value", value_type),
                                                          ("flags", ctypes.c_uint8)]})


class STRING(ctypes.Structure):
    _fields_ = [("len", ctypes.c_uint8), ("body", ctypes.c_char * 126)]


BOOL, UINT, UDINT, ENUM32, STR = (cell(ctypes.c_uint8), cell(ctypes.c_uint16),
                                   cell(ctypes.c_uint32), cell(ctypes.c_int32), cell(STRING))


class LOGGER(ctypes.Structure):
    _fields_ = [("EN", BOOL), ("ENO", BOOL), ("TRIGGER", BOOL), ("MESSAGE", STR),
                ("LOG_LEVEL", ENUM32), ("TRIGGER_PREV", BOOL)]


class PYTHON_EVAL(ctypes.Structure):
    _fields_ = [("EN", BOOL), ("ENO", BOOL), ("TRIGGER", BOOL), ("COMMAND", STR), ("DONE", BOOL),
                ("REPLY", STR), ("REQUEST_STATE", UDINT), ("EXCHANGE", STR),
                ("LATCHED_COMMAND", STR), ("TRIGGER_PREV", BOOL), ("PENDING", BOOL)]


class PYTHON_GEAR(ctypes.Structure):
    _fields_ = [("EN", BOOL), ("ENO", BOOL), ("CYCLES", UINT), ("TRIGGER", BOOL),
                ("COMMAND", STR), ("DONE", BOOL), ("REPLY", STR), ("EVALUATOR", PYTHON_EVAL),
                ("CYCLE_COUNT", UINT), ("NEXT_COUNT", UINT), ("COUNT_REACHED", BOOL),
                ("NEW_COUNT", UINT), ("FIRE", BOOL)]


class PROGRAM0(ctypes.Structure):
    """The test application's program record (tests/apps/pythonplc/program0.h)."""
    _fields_ = [("CYCLES_RUN", UDINT), ("LOG0", LOGGER), ("EVAL0", PYTHON_EVAL),
                ("EVAL1", PYTHON_EVAL), ("POLL0", PYTHON_EVAL), ("GEAR0", PYTHON_GEAR),
                ("RT_ENABLE", BOOL), ("RT_EDGE_AT", UDINT), ("RT_COUNT", UDINT),
                ("RT_SUM", UDINT), ("RT_MIN", UDINT), ("RT_MAX", UDINT),
                ("RT_EVAL", PYTHON_EVAL)]


def set_text(string_cell, text):
    data = text.encode()
    string_cell.value.len = len(data)
    ctypes.memmove(ctypes.addressof(string_cell.value) + STRING.body.offset, data, len(data))


def text_of(string_cell):
    start = ctypes.addressof(string_cell.value) + STRING.body.offset
    return ctypes.string_at(start, string_cell.value.len).decode()


def wait_until(predicate, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.001)
    return True


def library_file(target):
    """The file name of a built library target on this system."""
    return "lib%s.so" % target if os.name != "nt" else "%s.dll" % target


def use_private_library_copy(test, name=LIBRARY_NAME):
    """Copies a built library (libpythonplc unless named), its variable list and its interface
    description into a fresh folder, made the working directory
    (so that retain files of the run land there) until the test ends; returns the folder. Skips
    the test when the library is not built."""
    source = os.path.join(LIBRARY_DIR, name)
    if not os.path.exists(source):
        test.skipTest("library not built: " + source)
    folder = tempfile.mkdtemp(prefix="orlinta-py-")
    test.addCleanup(shutil.rmtree, folder, True)
    shutil.copy(source, folder)
    shutil.copy(orlinta.variables_file(source), folder)
    shutil.copy(orlinta.interface_file(source), folder)
    test.addCleanup(os.chdir, os.getcwd())
    os.chdir(folder)
    return folder


class PlcTestCase(unittest.TestCase):
    """A private copy of libpythonplc, started under the manual clock."""

    def setUp(self):
        self.folder = use_private_library_copy(self)
        self.plc = orlinta.Plc(os.path.join(self.folder, LIBRARY_NAME))
        lib = self.plc.lib
        lib.orlinta_test_manual_clock.argtypes = [ctypes.c_int, ctypes.c_int32, ctypes.c_uint16]
        lib.orlinta_test_advance_clock.argtypes = [ctypes.c_int64]
        lib.LockPython.restype = ctypes.c_int
        lib.UnLockPython.restype = ctypes.c_int
        self.program = PROGRAM0.in_dll(lib, "RES0__INSTANCE0")
        lib.orlinta_test_manual_clock(1, 1700000000, 0)
        self.plc.set_plc_id("pythonplc test")
        self.plc.start()
        self.running = True
        self.addCleanup(self.stop)

    def stop(self):
        if self.running:
            self.running = False
            self.plc.stop()

    def request_in_flight(self):
        p = self.program
        self.plc.lib.LockPython()
        try:
            records = (p.EVAL0, p.EVAL1, p.POLL0, p.GEAR0.EVALUATOR, p.RT_EVAL)
            return any(r.REQUEST_STATE.value in (REQ_QUEUED, REQ_TAKEN) for r in records)
        finally:
            self.plc.lib.UnLockPython()

    def step(self, count=1):
        """Runs count scan cycles, each followed by the service's answer to what it queued."""
        for _ in range(count):
            target = self.program.CYCLES_RUN.value + 1
            self.plc.lib.orlinta_test_advance_clock(PERIOD_NS)
            self.assertTrue(wait_until(lambda: self.program.CYCLES_RUN.value == target))
            if self.plc.service is not None:
                self.assertTrue(wait_until(lambda: not self.request_in_flight()))

    def step_until_block(self, tracer, predicate=lambda values: True, limit=10):
        """Steps cycles until tracer receives a block that satisfies predicate; its (tick, values).

        A cycle makes no block while the previous one is still held by the debug thread, and the
        first block after a change of selection may be dropped, so this takes a few cycles."""
        for _ in range(limit):
            blocks = tracer.blocks
            self.step()
            if wait_until(lambda: tracer.blocks > blocks, 0.5):
                found = tracer.wait(predicate, timeout=0)
                if found:
                    return found
        self.fail("no block in %d cycles" % limit)

    def evaluate(self, command, block="EVAL0"):
        """Raises one request of an eval block and returns the reply it collected."""
        record = getattr(self.program, block)
        set_text(record.COMMAND, command)
        record.TRIGGER.value = 1
        self.step(2)
        self.assertTrue(record.DONE.value)
        record.TRIGGER.value = 0
        self.step()
        return text_of(record.REPLY)


class EvalServiceTest(PlcTestCase):
    def test_expressions_statements_and_errors(self):
        self.plc.serve_python()
        cases = [
            ("6 * 7", "42"),
            ("x = 5", ""),  # a statement: empty reply, the namespace keeps x
            ("x + 1", "6"),
            ("1 / 0", "ZeroDivisionError: division by zero"),
            ("raise SystemExit(3)", "SystemExit: 3"),
            ("'still serving'", "still serving"),
            ("'a' * 300", "a" * 126),  # cut by the library
            ("'b' * 126", "b" * 126),
        ]
        for command, expected in cases:
            with self.subTest(command=command):
                self.assertEqual(self.evaluate(command), expected)
        served = self.plc.service.served
        self.assertEqual([c for c, _ in served], [c for c, _ in cases])
        eval0 = ctypes.addressof(self.program.EVAL0)
        self.assertTrue(all(record == eval0 for _, record in served))

    def test_full_length_command(self):
        self.plc.serve_python()
        command = "len('" + "z" * 119 + "')"
        self.assertEqual(len(command), 126)
        self.assertEqual(self.evaluate(command), "119")

    def test_poll_keeps_a_request_in_flight(self):
        self.plc.serve_python(namespace={"calls": [0]})
        poll = self.program.POLL0
        set_text(poll.COMMAND, "calls.__setitem__(0, calls[0] + 1) or calls[0]")
        poll.TRIGGER.value = 1
        self.step(5)
        self.assertEqual(text_of(poll.REPLY), "4")  # the 5th reply is collected in the next call
        self.assertEqual(len(self.plc.service.served), 5)

    def test_gear_fires_every_cycles_calls(self):
        self.plc.serve_python()
        gear = self.program.GEAR0
        gear.CYCLES.value = 4  # before the first cycle: the count starts from 0
        set_text(gear.COMMAND, "'gear'")
        gear.TRIGGER.value = 1
        self.step(8)
        served = self.plc.service.served
        self.assertEqual([r for _, r in served], [ctypes.addressof(gear.EVALUATOR)] * 2)
        self.assertEqual(text_of(gear.REPLY), "gear")

    def test_allow_list_is_the_control(self):
        self.plc.serve_python(allowed=["1 + 1", "len('abc')"])
        self.assertEqual(self.evaluate("1 + 1"), "2")
        self.assertEqual(self.evaluate("len('abc')"), "3")
        self.assertEqual(self.evaluate("open('x', 'w')"), "refused: open('x', 'w')")
        # A text inside an allowed one is not allowed (no substring test).
        self.assertEqual(self.evaluate("1"), "refused: 1")
        self.assertFalse(os.path.exists(os.path.join(self.folder, "x")))

    def test_allowed_takes_a_collection_or_a_callable_never_a_string(self):
        for allowed in ("1 + 1", b"1 + 1", 5):
            with self.subTest(allowed=allowed), self.assertRaises(TypeError):
                self.plc.serve_python(allowed=allowed)
        self.assertIsNone(self.plc.service)
        with self.assertRaises(TypeError):  # no builtins switch: it was never a protection
            self.plc.serve_python(builtins=False)
        self.plc.serve_python(allowed=lambda command: command.startswith("2"))
        self.assertEqual(self.evaluate("2 * 3"), "6")
        self.assertEqual(self.evaluate("3 * 3"), "refused: 3 * 3")

    def test_one_service_per_plc(self):
        service = self.plc.serve_python()
        with self.assertRaises(orlinta.PlcError):
            self.plc.serve_python()
        self.assertIs(self.plc.service, service)
        self.assertEqual(self.evaluate("40 + 2"), "42")
        services = [t for t in threading.enumerate() if t.name == "orlinta-python"]
        self.assertEqual(len(services), 1)

    def test_stop_ends_a_waiting_service(self):
        service = self.plc.serve_python()
        self.step(2)
        self.stop()
        self.assertTrue(service.join(5))

    def test_stop_while_a_command_is_evaluated(self):
        started = threading.Event()
        release = threading.Event()

        def slow():
            started.set()
            release.wait(10)
            return "late"

        service = self.plc.serve_python(namespace={"slow": slow})
        set_text(self.program.EVAL0.COMMAND, "slow()")
        self.program.EVAL0.TRIGGER.value = 1
        self.plc.lib.orlinta_test_advance_clock(PERIOD_NS)
        self.assertTrue(started.wait(10))
        stopper = threading.Thread(target=self.stop)
        stopper.start()
        release.set()
        stopper.join(10)
        self.assertFalse(stopper.is_alive())
        self.assertTrue(service.join(5))

    def test_plc_id_is_stored(self):
        stored = ctypes.c_char_p.in_dll(self.plc.lib, "PLC_ID")
        self.assertEqual(stored.value, b"pythonplc test")


class RealtimeTest(PlcTestCase):
    def test_arguments_of_the_opt_in(self):
        self.assertEqual(orlinta.realtime_arguments(), [])
        self.assertEqual(orlinta.realtime_arguments(True), ["--realtime"])
        self.assertEqual(orlinta.realtime_arguments(80, cpu=2, lock_memory=True),
                         ["--realtime=80", "--cpu=2", "--lock-memory"])
        self.assertEqual(orlinta.realtime_arguments(True, spin_margin=30),
                         ["--realtime", "--spin-margin=30"])
        self.assertEqual(orlinta.realtime_arguments(49, spin_margin="auto"),
                         ["--realtime=49", "--spin-margin=auto"])
        for bad in ({"realtime": 0}, {"realtime": 100}, {"realtime": "80"}, {"cpu": -1},
                    {"spin_margin": 30}, {"realtime": True, "spin_margin": 0},
                    {"realtime": True, "spin_margin": 10001},
                    {"realtime": True, "spin_margin": "soon"},
                    {"realtime": True, "spin_margin": True}):
            with self.assertRaises(ValueError, msg=str(bad)):
                orlinta.realtime_arguments(**bad)

    @unittest.skipUnless(sys.platform.startswith("linux"), "SCHED_FIFO of Linux")
    def test_plc_thread_alone_runs_under_sched_fifo_or_the_refusal_is_logged(self):
        self.stop()
        before = self.plc.log_count(1)
        # A CPU this process may use, wherever it is confined (taskset, a container's CPU set).
        cpu = max(os.sched_getaffinity(0))
        self.plc.start(realtime=30, cpu=cpu)
        self.running = True
        fifo = [int(t) for t in os.listdir("/proc/self/task")
                if os.sched_getscheduler(int(t)) == os.SCHED_FIFO]
        refusals = [r.message for r in self.plc.log_messages(1)
                    if r.index >= before and r.message.startswith("Real-time priority refused")]
        if fifo:
            self.assertEqual(len(fifo), 1, "only the PLC thread")
            self.assertEqual(os.sched_getparam(fifo[0]).sched_priority, 30)
            self.assertEqual(os.sched_getaffinity(fifo[0]), {cpu})
            self.assertEqual(refusals, [])
        else:
            self.assertEqual(len(refusals), 1)


class LogTest(PlcTestCase):
    def setUp(self):
        super().setUp()
        if not self.plc.has("GetLogCount") or not self.plc.has("GetLogMessage"):
            self.skipTest("the log rings are not in this build yet")

    def test_logger_block_and_host_messages(self):
        logger = self.program.LOG0
        set_text(logger.MESSAGE, "pump on")
        logger.LOG_LEVEL.value = 3
        before = self.plc.log_count(3)
        logger.TRIGGER.value = 1
        self.step(2)
        self.assertEqual(self.plc.log_count(3), before + 1)
        record = self.plc.log_message(3, before)
        self.assertIsInstance(record, orlinta.LogRecord)
        self.assertEqual((record.level, record.index, record.message, record.tick),
                         (3, before, "pump on", 1))
        self.assertEqual(record.raw, b"pump on")
        self.assertGreater(record.tv_sec, 0)
        self.assertTrue(self.plc.log(3, "from the host"))
        records = self.plc.log_messages(3)
        self.assertTrue(all(isinstance(r, orlinta.LogRecord) for r in records))
        self.assertEqual(records[-1].message, "from the host")
        self.assertEqual(records[-1].index, before + 1)
        self.assertIsNone(self.plc.log_message(3, before + 5))

    def test_the_ring_holds_as_many_records_as_the_description_says(self):
        # Empty messages, trailers alone: the most a ring holds. The oldest one kept is exactly
        # the count the description gives back from the newest.
        records = self.plc.interface.log_ring_records
        for _ in range(records + 100):
            self.assertTrue(self.plc.log(2, b""))
        count = self.plc.log_count(2)
        self.assertIsNotNone(self.plc.log_message(2, count - records))
        self.assertIsNone(self.plc.log_message(2, count - records - 1))
        kept = self.plc.log_messages(2)
        self.assertEqual([r.index for r in kept], list(range(count - records, count)))


class ElementAndFieldNamesTest(unittest.TestCase):
    """The batch plant (examples/plant.st) on its own clock: elements of arrays, fields of
    structures, block instances in an array and globals are traced and forced by their names."""

    def test_elements_fields_and_globals_by_name(self):
        name = "libplant.so" if os.name != "nt" else "plant.dll"
        folder = use_private_library_copy(self, name)
        plc = orlinta.Plc(os.path.join(folder, name))
        plc.start()
        self.addCleanup(plc.stop)
        tracer = plc.debug(trace=["MAIN.VALVES[3].Q", "PLANT.RECIPES[1].VALVES_OPEN",
                                  "PLANT.BATCH_MODE"],
                           force={"PLANT.CELL.START_BUTTON": True, "PLANT.RECIPES[1].VALVES_OPEN": 2})
        # Filling opens as many valves as the forced recipe field says: the third stays shut.
        found = tracer.wait(lambda v: v.get("PLANT.BATCH_MODE") == 1, timeout=30)
        self.assertIsNotNone(found, tracer.latest())
        _, values = found
        self.assertEqual(values["PLANT.RECIPES[1].VALVES_OPEN"], 2)
        self.assertIs(values["MAIN.VALVES[3].Q"], False)
        second = plc.debug(trace=["MAIN.VALVES[2].Q", "PLANT.BATCH_MODE"],
                           force={"PLANT.CELL.START_BUTTON": True})
        found = second.wait(lambda v: v.get("PLANT.BATCH_MODE") == 1 and v.get("MAIN.VALVES[2].Q"),
                            timeout=30)
        self.assertIsNotNone(found, second.latest())
        with self.assertRaisesRegex(orlinta.PlcError, r"did you mean"):
            plc.variable("MAIN.VALVES[3].QQ")


class DebugTest(PlcTestCase):
    def setUp(self):
        super().setUp()
        if not self.plc.has("RegisterDebugVariable") or not self.plc.has("GetDebugData"):
            self.skipTest("the debugger is not in this build yet")

    def test_force_a_request_by_name_and_trace_its_reply(self):
        self.plc.serve_python()
        tracer = self.plc.debug(trace=["EVAL0.DONE", "EVAL0.REPLY", "CYCLES_RUN"],
                                force={"EVAL0.COMMAND": "2 ** 10", "EVAL0.TRIGGER": True})
        for _ in range(10):
            self.step()
            if tracer.wait(lambda v: v.get("EVAL0.DONE"), timeout=0.5):
                break
        tick, values = tracer.latest()
        self.assertTrue(values["EVAL0.DONE"])
        self.assertEqual(values["EVAL0.REPLY"], "1024")
        self.assertEqual(values["CYCLES_RUN"], tick)


    def test_names_ignore_case(self):
        self.assertEqual(self.plc.variable("eval0.done").name, "EVAL0.DONE")
        tracer = self.plc.debug(trace=["cycles_run"], force={"eval0.command": "7 * 6"})
        self.assertEqual([v.name for v in tracer.variables], ["CYCLES_RUN", "EVAL0.COMMAND"])
        tick, values = self.step_until_block(tracer)
        self.assertEqual(values["EVAL0.COMMAND"], "7 * 6")
        with self.assertRaises(orlinta.PlcError):
            self.plc.variable("NO_SUCH_VARIABLE")
        # A misspelt name is answered with the names close to it.
        with self.assertRaisesRegex(orlinta.PlcError, r"did you mean CYCLES_RUN"):
            self.plc.variable("CYCLE_RUN")

    def test_a_plain_string_is_not_a_list_of_names(self):
        with self.assertRaisesRegex(orlinta.PlcError, r"takes a list of names, not the string"):
            self.plc.debug(trace="CYCLES_RUN")

    def test_forced_bool_texts_take_their_meaning(self):
        # "FALSE" is FALSE (a non-empty string once forced TRUE), "TRUE" is TRUE.
        for text, expected in (("FALSE", False), ("TRUE", True), ("false", False)):
            with self.subTest(text=text):
                tracer = self.plc.debug(force={"EVAL0.TRIGGER": text})
                _, values = self.step_until_block(tracer)
                self.assertIs(values["EVAL0.TRIGGER"], expected)
                self.assertEqual(bool(self.program.EVAL0.TRIGGER.value), expected)

    def test_a_new_selection_replaces_the_old_with_one_debug_thread(self):
        first = self.plc.debug(trace=["CYCLES_RUN"])
        self.step_until_block(first)
        # Each selection has another layout; a block decoded by the wrong one would give a
        # CYCLES_RUN that is not the block's tick, or a value missing.
        layouts = [["EVAL0.DONE", "CYCLES_RUN"], ["LOG0.MESSAGE", "CYCLES_RUN", "EVAL0.TRIGGER"],
                   ["CYCLES_RUN"], ["EVAL0.REQUEST_STATE", "EVAL0.EXCHANGE", "CYCLES_RUN"]]
        selections = []
        for round_number in range(3):
            for layout in layouts:
                selection = self.plc.debug(trace=layout, force={"LOG0.MESSAGE": "m%d" % round_number})
                selections.append(selection)
                tick, values = self.step_until_block(selection)
                self.assertEqual(set(values), set(layout) | {"LOG0.MESSAGE"})
                self.assertEqual(values["CYCLES_RUN"], tick)
                self.assertEqual(values["LOG0.MESSAGE"], "m%d" % round_number)
        self.assertIs(self.plc.tracer, selections[-1])
        # An old selection receives nothing after it was replaced.
        counts = [s.blocks for s in selections[:-1]]
        self.step(3)
        self.assertEqual([s.blocks for s in selections[:-1]], counts)
        debug_threads = [t for t in threading.enumerate() if t.name == "orlinta-debug"]
        self.assertEqual(len(debug_threads), 1)

    def test_a_bad_value_changes_nothing(self):
        tracer = self.plc.debug(trace=["CYCLES_RUN"])
        for force in ({"EVAL0.TRIGGER": "yes"}, {"EVAL0.COMMAND": 5}, {"CYCLES_RUN": -1},
                      {"CYCLES_RUN": 2 ** 32}, {"NO_SUCH": 1}):
            with self.subTest(force=force), self.assertRaises(orlinta.PlcError):
                self.plc.debug(trace=["EVAL0.DONE"], force=force)
        self.assertIs(self.plc.tracer, tracer)


class CycleStatusTest(PlcTestCase):
    def test_status_follows_the_cycles_and_the_stop(self):
        self.step(3)
        status = self.plc.cycle_status()
        self.assertTrue(status["running"])
        self.assertEqual(status["cycles"], 3)
        self.assertEqual(status["tick"], self.program.CYCLES_RUN.value)
        self.assertEqual(status["period_us"], PERIOD_NS // 1000)
        # The hand-moved clock stands still between expiry and start: no cycle is late.
        self.assertEqual((status["cycles_late"], status["cycles_missed"]), (0, 0))
        self.assertEqual(status["latest_lateness_us"], 0)
        self.assertEqual(status["since_start_ms"], 3 * PERIOD_NS // 1000000)
        self.stop()
        self.assertFalse(self.plc.cycle_status()["running"])


class RetainStatusTest(unittest.TestCase):
    def test_the_counts_of_a_retaining_library_take_in_the_last_save(self):
        name = library_file("retainplc")
        folder = use_private_library_copy(self, name)
        plc = orlinta.Plc(os.path.join(folder, name), plc_id="c0ffee")
        self.assertEqual(plc.retain_status()["saves_completed"], 0)  # before the first start
        plc.start()
        plc.stop()
        status = plc.retain_status()
        # A retaining application saves at least once, in the last cycle of the stop.
        self.assertEqual(status["retain_size"], 140)
        self.assertGreaterEqual(status["saves_completed"], 1)
        self.assertEqual(status["saves_failed"], 0)
        self.assertTrue(os.path.exists(os.path.join(folder, "retain_buffer_file")))


def built_interface(test):
    """The interface description beside the built libpythonplc; skips the test without one."""
    path = orlinta.interface_file(os.path.join(LIBRARY_DIR, LIBRARY_NAME))
    if path is None:
        test.skipTest("library not built: " + os.path.join(LIBRARY_DIR, LIBRARY_NAME))
    return orlinta.load_interface(path)


class ConversionTest(unittest.TestCase):
    """Variable.encode: every value converted strictly, every refusal a PlcError."""

    def test_values(self):
        interface = built_interface(self)
        cases = [
            ("BOOL", True, b"\x01"), ("BOOL", False, b"\x00"), ("BOOL", 1, b"\x01"),
            ("BOOL", 0, b"\x00"), ("BOOL", "TRUE", b"\x01"), ("BOOL", "FALSE", b"\x00"),
            ("BOOL", "False", b"\x00"), ("BOOL", 2, None), ("BOOL", "yes", None),
            ("BOOL", "", None), ("BOOL", 1.0, None), ("BOOL", None, None),
            ("SINT", -128, b"\x80"), ("SINT", 128, None), ("USINT", 255, b"\xff"),
            ("USINT", -1, None), ("INT", -32768, b"\x00\x80"), ("INT", 32768, None),
            ("UINT", 65536, None), ("UDINT", 2 ** 32 - 1, b"\xff" * 4), ("UDINT", 2 ** 32, None),
            ("DINT", "5", None), ("DINT", 5.0, None), ("DINT", True, None),
            ("LINT", -2 ** 63, b"\x00" * 7 + b"\x80"), ("ULINT", 2 ** 64, None),
            ("REAL", 1.5, b"\x00\x00\xc0\x3f"), ("REAL", 2, b"\x00\x00\x00\x40"),
            ("REAL", 1e39, None), ("REAL", "1.5", None),
            ("LREAL", 0.5, b"\x00" * 6 + b"\xe0\x3f"), ("LREAL", False, None),
            ("STRING", "ab", b"\x02ab" + b"\x00" * 124),
            ("STRING", b"xy", b"\x02xy" + b"\x00" * 124),
            ("STRING", "\u00e9", b"\x02\xc3\xa9" + b"\x00" * 124), ("STRING", 5, None),
            ("STRING", "x" * 126, b"\x7e" + b"x" * 126), ("STRING", "x" * 127, None),
            ("STRING", "\u00e9" * 64, None), ("STRING", None, None),
        ]
        utc = datetime.timezone.utc
        two_hours_east = datetime.timezone(datetime.timedelta(hours=2))
        cases += [
            ("TIME", datetime.timedelta(seconds=1.5), b"\x01\0\0\0" + b"\x00\x65\xcd\x1d"),
            ("TIME", datetime.timedelta(microseconds=-1), b"\xff" * 4 + b"\x18\xc6\x9a\x3b"),
            ("TIME", datetime.timedelta(days=30000), None), ("TIME", 1500, None),
            ("TIME", 1.5, None), ("TOD", datetime.timedelta(hours=1), b"\x10\x0e\0\0" + b"\0" * 4),
            ("TOD", datetime.timedelta(days=1), None), ("TOD", datetime.timedelta(seconds=-1), None),
            ("DATE", datetime.date(1970, 1, 2), b"\x80\x51\x01\x00" + b"\0" * 4),
            ("DATE", datetime.datetime(1970, 1, 2, tzinfo=utc), None),
            ("DT", datetime.datetime(1970, 1, 1, 2, 0, 1, tzinfo=two_hours_east),
             b"\x01\0\0\0" + b"\0" * 4),
            ("DT", datetime.datetime(1970, 1, 1, 0, 0, 1), None),  # no time zone
            ("DT", datetime.date(1970, 1, 1), None),
        ]
        for type_name, value, expected in cases:
            variable = orlinta.Variable(0, "V", type_name, interface)
            with self.subTest(type=type_name, value=value):
                if expected is None:
                    with self.assertRaises(orlinta.PlcError):
                        variable.encode(value)
                else:
                    self.assertEqual(variable.encode(value), expected)


class TimeTypesTest(unittest.TestCase):
    """TIME, TOD, DATE and DT variables: a library with them loads, and each value forced by name
    comes back in the traced block as the Python value it was given."""

    def test_forced_time_values_are_traced_back(self):
        folder = use_private_library_copy(self, library_file("basetypes"))
        utc = datetime.timezone.utc
        forced = {
            "V_TIME": datetime.timedelta(seconds=-2, microseconds=250),
            "V_TOD": datetime.timedelta(hours=23, minutes=59, seconds=59, microseconds=999999),
            "V_DATE": datetime.date(2024, 3, 1),
            "V_DT": datetime.datetime(2024, 3, 1, 12, 30, 0, 500000, tzinfo=utc),
        }
        with orlinta.Plc(os.path.join(folder, library_file("basetypes"))) as plc:
            types = {name: plc.variables[name].type for name in forced}
            self.assertEqual(types, {"V_TIME": "TIME", "V_TOD": "TOD", "V_DATE": "DATE",
                                     "V_DT": "DT"})
            tracer = plc.debug(trace=list(forced), force=forced)
            found = tracer.wait(lambda values: all(values[n] == v for n, v in forced.items()),
                                timeout=10)
            self.assertIsNotNone(found, "last block: %r" % (tracer.latest,))


class InterfaceTest(unittest.TestCase):
    """The library's interface description: found beside it, required, checked, and the source of
    the host's sizes."""

    def setUp(self):
        self.folder = use_private_library_copy(self)
        self.path = os.path.join(self.folder, LIBRARY_NAME)
        self.description_path = orlinta.interface_file(self.path)
        with open(self.description_path) as f:
            self.description = json.load(f)

    def test_the_build_names_it_after_the_library(self):
        stem = os.path.splitext(LIBRARY_NAME)[0]
        expected = (stem[3:] if stem.startswith("lib") else stem) + ".interface.json"
        self.assertEqual(self.description_path, os.path.join(self.folder, expected))
        interface = orlinta.Plc(self.path).interface
        self.assertEqual(interface.source, self.description_path)

    def test_a_library_without_its_description_is_refused_naming_the_file(self):
        os.remove(self.description_path)
        with self.assertRaises(orlinta.PlcError) as raised:
            orlinta.Plc(self.path)
        self.assertIn(self.description_path, str(raised.exception))

    def test_a_broken_description_is_refused(self):
        def without(section, name=None):
            broken = json.loads(json.dumps(self.description))
            if name is None:
                del broken[section]
            elif section == "base_types":
                broken[section] = [row for row in broken[section] if row["name"] != name]
            else:
                del broken[section][name]
            return json.dumps(broken)

        def with_string_size(size):
            changed = json.loads(json.dumps(self.description))
            for row in changed["base_types"]:
                if row["name"] == "STRING":
                    row["size"] = size
            return json.dumps(changed)

        cases = ["", "{", "[]", without("constants"), without("base_types", "STRING"),
                 without("constants", "LOG_RING_SIZE"),
                 without("registration_results", "REGISTERED"), with_string_size("127"),
                 with_string_size(127.0), with_string_size(True)]
        for text in cases:
            with self.subTest(text=text[:60]):
                with open(self.description_path, "w") as f:
                    f.write(text)
                with self.assertRaises(orlinta.PlcError) as raised:
                    orlinta.Plc(self.path)
                self.assertIn(self.description_path, str(raised.exception))

    def test_sizes_and_counts_come_from_the_description(self):
        changed = json.loads(json.dumps(self.description))
        sizes = {"STRING": 11, "INT": 4, "REAL": 8, "WORD": 3}
        for row in changed["base_types"]:
            row["size"] = sizes.get(row["name"], row["size"])
        changed["constants"]["LOG_RING_SIZE"] = 4096
        interface = orlinta.Interface(changed, "changed")
        self.assertEqual((interface.string_capacity, interface.log_ring_size,
                          interface.log_ring_records), (10, 4096, 204))
        text = orlinta.Variable(0, "T", "STRING", interface)
        self.assertEqual(text.encode("x" * 10), b"\x0a" + b"x" * 10)
        with self.assertRaises(orlinta.PlcError):
            text.encode("x" * 11)
        self.assertEqual(orlinta.Variable(0, "I", "INT", interface).encode(-2),
                         b"\xfe\xff\xff\xff")
        self.assertEqual(orlinta.Variable(0, "R", "REAL", interface).decode(
            b"\x00" * 6 + b"\xe0\x3f", 0), (0.5, 8))
        with self.assertRaises(orlinta.PlcError):  # no 3-byte WORD that this host could read
            orlinta.Variable(0, "W", "WORD", interface)
        for unknown in ("WSTRING", "NOT_A_TYPE"):
            with self.subTest(type=unknown), self.assertRaises(orlinta.PlcError):
                orlinta.Variable(0, "V", unknown, interface)


class LifecycleTest(unittest.TestCase):
    """Start, stop and the context manager on a private copy of libpythonplc (real clock)."""

    def setUp(self):
        self.folder = use_private_library_copy(self)
        self.path = os.path.join(self.folder, LIBRARY_NAME)

    def test_with_starts_and_always_stops(self):
        plc = orlinta.Plc(self.path, plc_id="0a1b")
        with self.assertRaises(ValueError):
            with plc as entered:
                self.assertIs(entered, plc)
                self.assertTrue(plc.running)
                entered.serve_python()
                tick = ctypes.c_uint32.in_dll(plc.lib, "__tick")
                self.assertTrue(wait_until(lambda: tick.value >= 2))
                raise ValueError("inside the block")
        self.assertFalse(plc.running)
        self.assertIsNone(plc.service)
        self.assertEqual([t for t in threading.enumerate() if t.name == "orlinta-python"], [])
        self.assertEqual(ctypes.c_char_p.in_dll(plc.lib, "PLC_ID").value, b"0a1b")
        # Stopped for good: a new start runs again, and the with block stops it again.
        with plc:
            self.assertTrue(plc.running)
        self.assertFalse(plc.running)

    def test_call_order_is_guarded(self):
        plc = orlinta.Plc(self.path)
        for call in (plc.serve_python, lambda: plc.debug(trace=["CYCLES_RUN"]), plc.stop):
            with self.assertRaises(orlinta.PlcError):
                call()
        self.assertIsNone(plc.start())
        self.addCleanup(lambda: plc.running and plc.stop())
        with self.assertRaises(orlinta.PlcError):
            plc.start()
        with self.assertRaises(orlinta.PlcError):
            plc.set_plc_id("00")
        self.assertIsNone(plc.stop())
        with self.assertRaises(orlinta.PlcError):
            plc.stop()

    def test_a_second_plc_on_a_running_library_says_it_already_runs(self):
        first = orlinta.Plc(self.path)
        first.start()
        self.addCleanup(lambda: first.running and first.stop())
        second = orlinta.Plc(self.path)
        with self.assertRaisesRegex(orlinta.PlcError, r"already runs in this process"):
            second.start()
        first.stop()
        second.start()  # the one runtime is free again
        second.stop()

    def test_a_declared_string_length_is_held(self):
        interface = orlinta.load_interface(orlinta.interface_file(self.path))
        variable = orlinta.Variable(0, "LABEL", "STRING", interface, length=4)
        self.assertEqual(variable.declared_type, "STRING[4]")
        self.assertEqual(variable.encode("abcd")[:5], b"\x04abcd")
        with self.assertRaisesRegex(orlinta.PlcError, r"longer than 4 bytes \(STRING\[4\]\)"):
            variable.encode("abcde")
        listing = os.path.join(self.folder, "lengths.vars.csv")
        with open(listing, "w", encoding="utf-8-sig") as f:
            f.write("index,name,type,length\n0,ON,BOOL,\n1,LABEL,STRING,4\n")
        loaded = orlinta.load_variables(listing, interface)
        self.assertEqual(loaded["LABEL"].declared_type, "STRING[4]")
        self.assertEqual(loaded["ON"].type, "BOOL")

    def test_a_library_without_the_exports_fails_at_load(self):
        fixture = os.path.join(LIBRARY_DIR, "tests", "host_fixtures", "libhost_fixture_nostart.so")
        not_a_library = os.path.join(self.folder, "notes.so")
        with open(not_a_library, "w") as f:
            f.write("not a library\n")
        for path in (fixture, not_a_library, os.path.join(self.folder, "missing.so")):
            if not os.path.exists(path) and path == fixture:
                continue
            with self.subTest(path=path), self.assertRaises(orlinta.PlcError):
                orlinta.Plc(path)


class PackageTest(unittest.TestCase):
    def test_installed_package_is_imported(self):
        if PACKAGE_PREFIX is None:
            self.skipTest("not run from tests/python/run")
        self.assertTrue(os.path.abspath(orlinta.__file__).startswith(PACKAGE_PREFIX),
                        orlinta.__file__)

    def test_every_public_name_has_a_docstring_and_type_hints(self):
        for name in orlinta.__all__:
            thing = getattr(orlinta, name)
            with self.subTest(name=name):
                self.assertTrue(inspect.getdoc(thing), name)
            members = [(name, thing)] if inspect.isfunction(thing) else [
                ("%s.%s" % (name, member), value)
                for member, value in vars(thing).items()
                if inspect.isfunction(value) and (not member.startswith("_") or
                                                  member in ("__init__", "__enter__", "__exit__"))]
            for member, function in members:
                with self.subTest(member=member):
                    if not function.__name__.startswith("__"):
                        self.assertTrue(inspect.getdoc(function), member)
                    signature = inspect.signature(function)
                    self.assertIsNot(signature.return_annotation, inspect.Signature.empty, member)
                    parameters = list(signature.parameters.values())
                    if parameters and parameters[0].name == "self":
                        parameters = parameters[1:]
                    for parameter in parameters:
                        if parameter.kind in (parameter.VAR_POSITIONAL, parameter.VAR_KEYWORD):
                            continue
                        self.assertIsNot(parameter.annotation, inspect.Parameter.empty,
                                         "%s(%s)" % (member, parameter.name))


class RoundTripFigure(PlcTestCase):
    """Prints the round trip of PYTHON_EVAL requests at the real 20 ms period with this service."""

    def test_round_trip_at_the_real_period(self):
        service = self.plc.serve_python()
        self.program.RT_ENABLE.value = 1
        set_text(self.program.RT_EVAL.COMMAND, "sum(range(100))")
        self.plc.lib.orlinta_test_manual_clock(0, 0, 0)  # from here on the real clock drives
        self.plc.lib.PLC_SetTimer.argtypes = [ctypes.c_int64, ctypes.c_uint64]
        self.plc.lib.PLC_SetTimer(PERIOD_NS, PERIOD_NS)
        self.assertTrue(wait_until(lambda: len(service.served) >= 20, 30))
        self.stop()
        p = self.program
        self.assertGreaterEqual(p.RT_COUNT.value, 1)
        mean = p.RT_SUM.value / p.RT_COUNT.value
        sys.stderr.write("\nPYTHON_EVAL round trip with the Python service at 20 ms: %d requests, "
                         "cycles from rising edge to DONE min %d mean %.2f max %d\n"
                         % (p.RT_COUNT.value, p.RT_MIN.value, mean, p.RT_MAX.value))


if __name__ == "__main__":
    unittest.main()
