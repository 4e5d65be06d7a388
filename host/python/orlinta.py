"""Python host for an Orlinta PLC library (standard library only: ctypes and threading).

Loads a library, gives it its identity (PLC_ID), starts and stops it, and carries out the host's
duties from Python:

* the evaluation service: a thread that serves the control program's Python blocks, evaluating
  each command and passing the text of the result back;
* trace and force by variable name (names from <lib>.vars.csv beside the library);
* reading and writing the log.

The evaluation service runs whatever text the control program sends, with the rights of this
process. Serve only applications you trust; `allowed` and `builtins=False` narrow what runs, but
neither is a sandbox.
"""

import ctypes
import csv
import os
import struct
import threading
import traceback

__all__ = ["Plc", "EvalService", "Tracer", "Variable", "PlcError", "CycleStatus",
           "realtime_arguments"]

STRING_CAPACITY = 126


class PlcError(RuntimeError):
    pass


class Variable:
    """One row of the library's debug variable table: index, name and type name."""

    # Value size and struct format of the fixed-size types; STRING is length-prefixed.
    FIXED = {
        "BOOL": "<B",
        "SINT": "<b",
        "USINT": "<B",
        "BYTE": "<B",
        "INT": "<h",
        "UINT": "<H",
        "WORD": "<H",
        "DINT": "<i",
        "UDINT": "<I",
        "DWORD": "<I",
        "LINT": "<q",
        "ULINT": "<Q",
        "LWORD": "<Q",
        "REAL": "<f",
        "LREAL": "<d",
    }

    def __init__(self, index, name, type_name):
        self.index = index
        self.name = name
        self.type = type_name.upper()
        if self.type != "STRING" and self.type not in self.FIXED:
            raise PlcError("variable %s: unknown type %s" % (name, type_name))

    def encode(self, value):
        """The value as the library lays it out (a STRING is always 127 bytes)."""
        if self.type == "STRING":
            text = value.encode("utf-8") if isinstance(value, str) else bytes(value)
            if len(text) > STRING_CAPACITY:
                raise PlcError("%s: string longer than %d bytes" % (self.name, STRING_CAPACITY))
            return bytes([len(text)]) + text.ljust(STRING_CAPACITY, b"\0")
        if self.type == "BOOL":
            value = 1 if value else 0
        return struct.pack(self.FIXED[self.type], value)

    def decode(self, block, offset):
        """(value, next offset) of this variable's traced form at offset in a trace block."""
        if self.type == "STRING":
            length = block[offset]
            text = block[offset + 1:offset + 1 + length]
            return text.decode("utf-8", "replace"), offset + 1 + length
        fmt = self.FIXED[self.type]
        size = struct.calcsize(fmt)
        (value,) = struct.unpack_from(fmt, block, offset)
        if self.type == "BOOL":
            value = bool(value)
        return value, offset + size

    def __repr__(self):
        return "Variable(%d, %r, %r)" % (self.index, self.name, self.type)


def realtime_arguments(realtime=None, cpu=None, lock_memory=False):
    """The startPLC arguments of the real-time opt-in: realtime True (the runtime's default
    priority) or a priority 1 to 99 puts the PLC thread under SCHED_FIFO on Linux
    (THREAD_PRIORITY_TIME_CRITICAL on Windows); cpu pins it to one CPU; lock_memory locks the
    process's memory (Linux)."""
    args = []
    if realtime is True:
        args.append("--realtime")
    elif realtime is not None and realtime is not False:
        if isinstance(realtime, bool) or not isinstance(realtime, int) or not 1 <= realtime <= 99:
            raise ValueError("realtime is True or a priority from 1 to 99")
        args.append("--realtime=%d" % realtime)
    if cpu is not None:
        if isinstance(cpu, bool) or not isinstance(cpu, int) or cpu < 0:
            raise ValueError("cpu is a CPU number from 0")
        args.append("--cpu=%d" % cpu)
    if lock_memory:
        args.append("--lock-memory")
    return args


def variables_file(library_path):
    """The variable list beside a library: <name>.vars.csv, where a lib prefix is dropped."""
    folder, file_name = os.path.split(os.path.abspath(library_path))
    stem = os.path.splitext(file_name)[0]
    candidates = [stem]
    if stem.startswith("lib"):
        candidates.append(stem[3:])
    for candidate in candidates:
        path = os.path.join(folder, candidate + ".vars.csv")
        if os.path.exists(path):
            return path
    return None


def load_variables(path):
    variables = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            variable = Variable(int(row["index"]), row["name"], row["type"])
            variables[variable.name] = variable
    return variables


class EvalService:
    """The host's Python thread: loops on PythonIterator until it returns null (at stop).

    Each command is compiled as an expression and evaluated; text that is not an expression is run
    as statements, whose reply is empty. The reply is str() of the result, encoded as UTF-8 (the
    library keeps its first 126 bytes). An exception becomes its text ("ZeroDivisionError: division
    by zero") and the loop goes on. All commands share one namespace.

    allowed: None (every command runs), a container of the exact command texts that may run, or a
    callable that returns True for the texts that may run. A refused command is not evaluated; its
    reply is "refused: <command>".
    builtins: False runs the commands without Python's builtins (no open, no __import__). This
    narrows what a command can reach; it is not a sandbox.
    """

    def __init__(self, lib, namespace=None, allowed=None, builtins=True):
        self._iterator = lib.PythonIterator
        self.namespace = {} if namespace is None else namespace
        if not builtins:
            self.namespace["__builtins__"] = {}
        self._allowed = allowed
        self._lock = threading.Lock()
        self._served = []  # (command, record address) in order
        self._thread = threading.Thread(target=self._run, name="orlinta-python", daemon=True)
        self._thread.start()

    def _permitted(self, command):
        if self._allowed is None:
            return True
        if callable(self._allowed):
            return bool(self._allowed(command))
        return command in self._allowed

    def evaluate(self, command):
        """The reply text to one command, or None for an empty reply."""
        if not self._permitted(command):
            return "refused: " + command
        try:
            try:
                code = compile(command, "<plc>", "eval")
            except SyntaxError:
                exec(compile(command, "<plc>", "exec"), self.namespace)
                return None
            return str(eval(code, self.namespace))
        except BaseException as error:  # whatever a command raises, the service goes on
            return "".join(traceback.format_exception_only(type(error), error)).strip()

    def _run(self):
        reply = None
        while True:
            record = ctypes.c_void_p()
            command = self._iterator(reply, ctypes.byref(record))
            if command is None:
                return
            text = command.decode("utf-8", "replace")
            with self._lock:
                self._served.append((text, record.value))
            result = self.evaluate(text)
            reply = None if result is None else result.encode("utf-8", "replace")

    @property
    def served(self):
        """The commands served so far, with the address of the block that asked."""
        with self._lock:
            return list(self._served)

    def join(self, timeout=None):
        """Waits for the service to end (it ends at the library's stop); True when it has."""
        self._thread.join(timeout)
        return not self._thread.is_alive()


class Tracer:
    """A trace and force selection, and the debug thread that receives its trace blocks.

    The selection is registered inside the debug section (suspendDebug(0), ResetDebugVariables,
    RegisterDebugVariable..., resumeDebug()). A thread loops on GetDebugData, decodes each block
    by the registered list and calls FreeDebugData; it ends when GetDebugData fails, after the
    library's stop.
    """

    def __init__(self, plc, trace=(), force=None):
        self._plc = plc
        lib = plc.lib
        force = dict(force or {})
        names = list(trace) + [name for name in force if name not in trace]
        self.variables = [plc.variable(name) for name in names]
        keep = []  # the forced values stay alive until registration is done
        lib.suspendDebug(0)
        try:
            lib.ResetDebugVariables()
            for variable in self.variables:
                value = None
                if variable.name in force:
                    value = ctypes.create_string_buffer(variable.encode(force[variable.name]))
                    keep.append(value)
                result = lib.RegisterDebugVariable(variable.index, value)
                if result != 0:
                    raise PlcError("RegisterDebugVariable(%s) failed with %d" %
                                   (variable.name, result))
        finally:
            lib.resumeDebug()
        self._condition = threading.Condition()
        self._latest = None
        self._blocks = 0
        self._thread = threading.Thread(target=self._run, name="orlinta-debug", daemon=True)
        self._thread.start()

    def _run(self):
        lib = self._plc.lib
        tick = ctypes.c_uint32()
        size = ctypes.c_uint32()
        buffer = ctypes.c_void_p()
        while lib.GetDebugData(ctypes.byref(tick), ctypes.byref(size), ctypes.byref(buffer)) == 0:
            block = ctypes.string_at(buffer.value, size.value) if size.value else b""
            lib.FreeDebugData()
            if not block:
                continue  # an empty selection, or the wake-up at stop
            values = {}
            offset = 0
            for variable in self.variables:
                if offset >= len(block):
                    break  # the block holds at most 4,095 bytes
                values[variable.name], offset = variable.decode(block, offset)
            with self._condition:
                self._latest = (tick.value, values)
                self._blocks += 1
                self._condition.notify_all()

    def latest(self):
        """(tick, {name: value}) of the newest block, or None before the first one."""
        with self._condition:
            return self._latest

    def wait(self, predicate=lambda values: True, timeout=10.0):
        """Waits for a block whose values satisfy predicate; its (tick, values), or None."""
        with self._condition:
            found = self._condition.wait_for(
                lambda: self._latest is not None and predicate(self._latest[1]), timeout)
            return self._latest if found else None

    def stop(self):
        """Switches debugging off; the forces stay until the next selection or reset."""
        self._plc.lib.suspendDebug(1)

    def join(self, timeout=None):
        self._thread.join(timeout)
        return not self._thread.is_alive()


class CycleStatus(ctypes.Structure):
    """The runtime's cycle statistics, as GetCycleStatus fills them."""

    _fields_ = [
        ("running", ctypes.c_uint32),
        ("tick", ctypes.c_uint32),
        ("period_us", ctypes.c_uint32),
        ("cycles", ctypes.c_uint32),
        ("cycles_late", ctypes.c_uint32),
        ("cycles_missed", ctypes.c_uint32),
        ("latest_lateness_us", ctypes.c_uint32),
        ("max_lateness_us", ctypes.c_uint32),
        ("since_start_ms", ctypes.c_uint64),
        ("reserved", ctypes.c_uint64),
    ]


class Plc:
    """One loaded PLC library."""

    def __init__(self, library_path):
        self.path = library_path
        self.lib = ctypes.CDLL(os.path.abspath(library_path))
        vars_path = variables_file(library_path)
        self.variables = load_variables(vars_path) if vars_path else {}
        self._plc_id = None
        self._argv = None
        self.service = None
        self.tracer = None
        self._declare()

    def _declare(self):
        lib = self.lib
        signatures = {
            "startPLC": (ctypes.c_int, [ctypes.c_int, ctypes.POINTER(ctypes.c_char_p)]),
            "stopPLC": (ctypes.c_int, []),
            "PythonIterator": (ctypes.c_char_p, [ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p)]),
            "suspendDebug": (ctypes.c_int, [ctypes.c_int]),
            "resumeDebug": (None, []),
            "ResetDebugVariables": (None, []),
            "RegisterDebugVariable": (ctypes.c_int, [ctypes.c_uint32, ctypes.c_void_p]),
            "GetDebugData": (ctypes.c_int, [ctypes.POINTER(ctypes.c_uint32),
                                            ctypes.POINTER(ctypes.c_uint32),
                                            ctypes.POINTER(ctypes.c_void_p)]),
            "FreeDebugData": (None, []),
            "GetCycleStatus": (ctypes.c_int, [ctypes.POINTER(CycleStatus)]),
            "LogMessage": (ctypes.c_int, [ctypes.c_uint8, ctypes.c_char_p, ctypes.c_uint32]),
            "GetLogCount": (ctypes.c_uint32, [ctypes.c_uint8]),
            "GetLogMessage": (ctypes.c_uint32, [ctypes.c_uint8, ctypes.c_uint32, ctypes.c_char_p,
                                                ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint32),
                                                ctypes.POINTER(ctypes.c_int32),
                                                ctypes.POINTER(ctypes.c_int32)]),
        }
        for name, (restype, argtypes) in signatures.items():
            if self.has(name):
                function = getattr(lib, name)
                function.restype = restype
                function.argtypes = argtypes

    def has(self, name):
        """True when the library exports name."""
        try:
            getattr(self.lib, name)
            return True
        except AttributeError:
            return False

    def variable(self, name):
        try:
            return self.variables[name]
        except KeyError:
            raise PlcError("no variable %r in %s" % (name, self.path)) from None

    # Lifecycle.

    def set_plc_id(self, text):
        """Stores the application's identity text in PLC_ID (kept alive by this object)."""
        self._plc_id = ctypes.create_string_buffer(text.encode("utf-8"))
        ctypes.c_void_p.in_dll(self.lib, "PLC_ID").value = ctypes.addressof(self._plc_id)

    def start(self, args=(), realtime=None, cpu=None, lock_memory=False):
        """startPLC with the given arguments; raises PlcError when the start fails.

        The real-time opt-in (see realtime_arguments) is added to args. Where the system refuses
        it, the start goes on at the default priority and the runtime says so at log level 1.
        """
        args = list(args) + realtime_arguments(realtime, cpu, lock_memory)
        encoded = [a.encode("utf-8") for a in args]
        self._argv = (ctypes.c_char_p * (len(encoded) + 1))(*encoded, None)
        if self.lib.startPLC(len(encoded), self._argv) != 0:
            raise PlcError("startPLC failed")

    def stop(self, timeout=10.0):
        """stopPLC, then waits for the evaluation service and the debug thread to end."""
        result = self.lib.stopPLC()
        for worker in (self.service, self.tracer):
            if worker is not None and not worker.join(timeout):
                raise PlcError("a host thread did not end after stopPLC")
        self.service = None
        self.tracer = None
        return result

    # Duties of the host.

    def serve_python(self, namespace=None, allowed=None, builtins=True):
        """Starts the evaluation service (see EvalService)."""
        self.service = EvalService(self.lib, namespace, allowed, builtins)
        return self.service

    def debug(self, trace=(), force=None):
        """Registers a trace and force selection by name and starts receiving blocks."""
        self.tracer = Tracer(self, trace, force)
        return self.tracer

    def cycle_status(self):
        """The cycle status as a dict: running (bool), tick, period_us, cycles, cycles_late,
        cycles_missed, latest_lateness_us, max_lateness_us, since_start_ms."""
        if not self.has("GetCycleStatus"):
            raise PlcError("%s does not export GetCycleStatus" % self.path)
        record = CycleStatus()
        self.lib.GetCycleStatus(ctypes.byref(record))
        status = {name: getattr(record, name) for name, _ in CycleStatus._fields_}
        del status["reserved"]
        status["running"] = bool(status["running"])
        return status

    def log(self, level, message):
        """Logs a message (str or bytes) at level; True when the library took it."""
        data = message.encode("utf-8") if isinstance(message, str) else bytes(message)
        return self.lib.LogMessage(level, data, len(data)) == 1

    def log_count(self, level):
        return self.lib.GetLogCount(level)

    def log_message(self, level, index, max_size=16384):
        """(bytes, tick, tv_sec, tv_nsec) of message index at level, or None when not found."""
        buffer = ctypes.create_string_buffer(max_size)
        tick = ctypes.c_uint32(0xFFFFFFFF)
        sec = ctypes.c_int32(-1)
        nsec = ctypes.c_int32(-1)
        size = self.lib.GetLogMessage(level, index, buffer, max_size, ctypes.byref(tick),
                                      ctypes.byref(sec), ctypes.byref(nsec))
        if size == 0 and nsec.value == -1:
            return None  # not found: nothing was written (an empty message stores its stamp)
        return buffer.raw[:min(size, max_size)], tick.value, sec.value, nsec.value

    def log_messages(self, level):
        """The messages of a level still in its ring, oldest first, as (index, bytes, tick)."""
        count = self.log_count(level)
        found = []
        for index in range(max(0, count - 819), count):  # a ring holds at most 819 records
            message = self.log_message(level, index)
            if message is not None:
                found.append((index, message[0], message[1]))
        return found
