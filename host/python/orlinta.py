"""Python host for an Orlinta PLC library (standard library only: ctypes and threading).

Loads a library, gives it its identity (PLC_ID), starts and stops it, and carries out the host's
duties from Python:

* the evaluation service: a thread that serves the control program's Python blocks, evaluating
  each command and passing the text of the result back;
* trace and force by variable name (names from <lib>.vars.csv beside the library);
* reading and writing the log.

The sizes, counts and result codes of the library's interface come from the description its build
wrote beside it, <lib>.interface.json (see Interface); a library without one is refused.

    with orlinta.Plc("build/native/libtoggleplc.so", plc_id="0a1b") as plc:
        tracer = plc.debug(trace=["MASTER_ON"], force={"MASTER_IN": True})
        tick, values = tracer.wait(lambda v: v["MASTER_ON"])

The evaluation service runs whatever text the control program sends, with the rights of this
process. Serve only applications you trust; the allow-list (``allowed=``) is the one control over
what runs.
"""

import collections.abc
import ctypes
import csv
import datetime
import difflib
import json
import os
import struct
import threading
import traceback
from typing import (Any, Callable, Collection, Dict, Iterable, List, Mapping, NamedTuple,
                    Optional, Set, Tuple, Union)

__all__ = ["Plc", "EvalService", "Tracer", "Variable", "LogRecord", "PlcError", "CycleStatus",
           "Interface", "BaseType", "interface_file", "load_interface", "variables_file",
           "load_variables", "realtime_arguments"]

TraceValue = Union[bool, int, float, str, datetime.timedelta, datetime.date, datetime.datetime]
Allowed = Union[None, Collection[str], Callable[[str], bool]]


class PlcError(RuntimeError):
    """A fault of the library or of a request to it: load, start, a name, a value, a call order."""


class BaseType(NamedTuple):
    """One base type of the debug type codes: its code, its name and its value size in bytes."""
    code: int
    name: str
    size: int


class Interface:
    """The values of the library's interface, as its build described them (orlinta/interface.h).

    base_types (by name), type_classes (name: first code), constants (name: value) and
    registration_results (name: value) hold the lists of the description; the properties below are
    the figures this host works with, derived from them.
    """

    SECTIONS = ("base_types", "type_classes", "constants", "registration_results")
    # What this host needs of a description; a description without one of them is refused.
    NEEDED_BASE_TYPES = ("BOOL", "STRING")
    NEEDED_CONSTANTS = ("LOG_RING_SIZE", "LOG_TRAILER_SIZE")
    NEEDED_RESULTS = ("REGISTERED",)

    def __init__(self, description: Mapping[str, Any], source: str = "<description>") -> None:
        self.source = source
        try:
            missing = [name for name in self.SECTIONS if name not in description]
            if missing:
                raise ValueError("no " + ", ".join(missing))
            self.base_types: Dict[str, BaseType] = {}
            for row in description["base_types"]:
                base = BaseType(self._number(row["code"]), str(row["name"]),
                                self._number(row["size"]))
                self.base_types[base.name] = base
            self.type_classes: Dict[str, int] = {
                str(row["name"]): self._number(row["first_code"])
                for row in description["type_classes"]}
            self.constants: Dict[str, int] = {
                str(name): self._number(value) for name, value in description["constants"].items()}
            self.registration_results: Dict[str, int] = {
                str(name): self._number(value)
                for name, value in description["registration_results"].items()}
        except (KeyError, TypeError, AttributeError, ValueError) as error:
            raise PlcError("%s is not an interface description: %s" % (source, error)) from None
        for names, found, what in ((self.NEEDED_BASE_TYPES, self.base_types, "base type"),
                                   (self.NEEDED_CONSTANTS, self.constants, "constant"),
                                   (self.NEEDED_RESULTS, self.registration_results,
                                    "registration result")):
            missing = [name for name in names if name not in found]
            if missing:
                raise PlcError("%s describes no %s %s" % (source, what, ", ".join(missing)))

    @staticmethod
    def _number(value: Any) -> int:
        if isinstance(value, bool) or not isinstance(value, int):
            raise ValueError("%r is not a whole number" % (value,))
        return value

    @property
    def string_capacity(self) -> int:
        """Bytes of text a STRING holds: its value size less the length byte."""
        return self.base_types["STRING"].size - 1

    @property
    def log_ring_size(self) -> int:
        """Bytes of one log ring; every message it keeps is shorter."""
        return self.constants["LOG_RING_SIZE"]

    @property
    def log_ring_records(self) -> int:
        """The most records a log ring holds: empty messages, their trailers alone."""
        return self.constants["LOG_RING_SIZE"] // self.constants["LOG_TRAILER_SIZE"]

    @property
    def registered(self) -> int:
        """The result of RegisterDebugVariable that took the variable."""
        return self.registration_results["REGISTERED"]


def _beside(library_path: str, suffix: str) -> List[str]:
    """Where a file of the library's own lies beside it: <stem><suffix>, then, for a stem with a
    lib prefix, the same without it (libtoggleplc.so: toggleplc.vars.csv, as the build names it)."""
    folder, file_name = os.path.split(os.path.abspath(library_path))
    stem = os.path.splitext(file_name)[0]
    candidates = [stem]
    if stem.startswith("lib"):
        candidates.append(stem[3:])
    return [os.path.join(folder, candidate + suffix) for candidate in candidates]


def interface_file(library_path: str) -> Optional[str]:
    """The interface description beside a library: <name>.interface.json, where a lib prefix is
    dropped; None when there is none."""
    for path in _beside(library_path, ".interface.json"):
        if os.path.exists(path):
            return path
    return None


def load_interface(path: str) -> Interface:
    """The interface description in a file; PlcError when it cannot be read or is not one."""
    try:
        with open(path, encoding="utf-8") as f:
            description = json.load(f)
    except (OSError, ValueError) as error:
        raise PlcError("cannot read the interface description %s: %s" % (path, error)) from None
    if not isinstance(description, dict):
        raise PlcError("%s is not an interface description: not a JSON object" % path)
    return Interface(description, path)


class LogRecord(NamedTuple):
    """One message of a log level: its number, its text (UTF-8, an invalid byte replaced), the
    stamps the library gave it, and its bytes as stored."""
    level: int
    index: int
    message: str
    tick: int
    tv_sec: int
    tv_nsec: int
    raw: bytes = b""


class Variable:
    """One row of the library's debug variable table: index, name and type name, with the value
    size that the library's interface gives its type."""

    # How this host reads the fixed-size types it handles; each one's size comes from the
    # interface. STRING is length-prefixed.
    KINDS = {
        "BOOL": "unsigned",
        "SINT": "signed",
        "USINT": "unsigned",
        "BYTE": "unsigned",
        "INT": "signed",
        "UINT": "unsigned",
        "WORD": "unsigned",
        "DINT": "signed",
        "UDINT": "unsigned",
        "DWORD": "unsigned",
        "LINT": "signed",
        "ULINT": "unsigned",
        "LWORD": "unsigned",
        "REAL": "float",
        "LREAL": "float",
        # The time types are held as 32-bit seconds and nanoseconds (since 1970-01-01 UTC for
        # DATE and DT, since midnight for TOD).
        "TIME": "duration",
        "TOD": "duration",
        "DATE": "date",
        "DT": "date",
    }
    # struct format of a kind and size, little-endian.
    FORMATS = {
        ("signed", 1): "<b", ("signed", 2): "<h", ("signed", 4): "<i", ("signed", 8): "<q",
        ("unsigned", 1): "<B", ("unsigned", 2): "<H", ("unsigned", 4): "<I",
        ("unsigned", 8): "<Q", ("float", 4): "<f", ("float", 8): "<d",
        ("duration", 8): "<ii", ("date", 8): "<ii",
    }
    EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
    ONE_DAY = datetime.timedelta(days=1)
    BOOL_TEXTS = {"TRUE": 1, "FALSE": 0}

    def __init__(self, index: int, name: str, type_name: str, interface: Interface,
                 length: Optional[int] = None) -> None:
        self.index = index
        self.name = name
        self.type = type_name.upper()
        base = interface.base_types.get(self.type)
        if base is None or (self.type != "STRING" and self.type not in self.KINDS):
            raise PlcError("variable %s: unknown type %s" % (name, type_name))
        self.size = base.size
        self._capacity = interface.string_capacity
        # A STRING[n] holds n bytes; the runtime's cell holds the type's capacity.
        self._declared = self._capacity
        if length is not None and self.type == "STRING":
            if not 1 <= length <= self._capacity:
                raise PlcError("variable %s: STRING length %d beyond 1 to %d" %
                               (name, length, self._capacity))
            self._declared = length
        self._format = ""
        if self.type != "STRING":
            self._format = self.FORMATS.get((self.KINDS[self.type], base.size), "")
            if not self._format:
                raise PlcError("variable %s: %s of %d bytes (%s) cannot be read by this host" %
                               (name, self.type, base.size, interface.source))

    def _refuse(self, value: Any, wanted: str) -> PlcError:
        return PlcError("%s (%s) takes %s, not %r" % (self.name, self.type, wanted, value))

    def encode(self, value: Any) -> bytes:
        """The value as the library lays it out (a STRING is always 127 bytes).

        Conversion is strict: a BOOL takes True, False, 0, 1, "TRUE" or "FALSE" (any case); a STRING
        takes str (UTF-8, at most 126 bytes) or bytes; integers take int within the type's range;
        REAL and LREAL take int or float; TIME takes a datetime.timedelta, TOD a timedelta from 0
        up to one day, DATE a datetime.date and DT a datetime.datetime with a time zone. Anything
        else raises PlcError.
        """
        if self.type == "STRING":
            if isinstance(value, str):
                text = value.encode("utf-8")
            elif isinstance(value, (bytes, bytearray)):
                text = bytes(value)
            else:
                raise self._refuse(value, "str or bytes")
            if len(text) > self._declared:
                raise PlcError("%s: string longer than %d bytes (%s)" %
                               (self.name, self._declared, self.declared_type))
            return bytes([len(text)]) + text.ljust(self._capacity, b"\0")
        fmt = self._format
        if self.KINDS[self.type] in ("duration", "date"):
            return self._encode_time(value)
        if self.type == "BOOL":
            if isinstance(value, str) and value.upper() in self.BOOL_TEXTS:
                value = self.BOOL_TEXTS[value.upper()]
            elif isinstance(value, int) and value in (0, 1):  # True and False are 1 and 0
                value = int(value)
            else:
                raise self._refuse(value, 'True, False, 0, 1, "TRUE" or "FALSE"')
        elif self.type in ("REAL", "LREAL"):
            if isinstance(value, bool) or not isinstance(value, (int, float)):
                raise self._refuse(value, "a number")
        elif isinstance(value, bool) or not isinstance(value, int):
            raise self._refuse(value, "an int")
        try:
            return struct.pack(fmt, value)
        except (struct.error, OverflowError):
            raise PlcError("%s: %r is out of the range of %s" % (self.name, value, self.type)) from None

    @property
    def declared_type(self) -> str:
        """STRING[10] for a declared length, else the type name."""
        if self.type == "STRING" and self._declared != self._capacity:
            return "STRING[%d]" % self._declared
        return self.type

    def _encode_time(self, value: Any) -> bytes:
        if self.type == "TIME" or self.type == "TOD":
            if not isinstance(value, datetime.timedelta):
                raise self._refuse(value, "a datetime.timedelta")
            if self.type == "TOD" and not datetime.timedelta(0) <= value < self.ONE_DAY:
                raise PlcError("%s: %r is not a time of day" % (self.name, value))
            since = value
        elif self.type == "DATE":
            if isinstance(value, datetime.datetime) or not isinstance(value, datetime.date):
                raise self._refuse(value, "a datetime.date")
            since = datetime.datetime.combine(value, datetime.time(),
                                              datetime.timezone.utc) - self.EPOCH
        else:
            if not isinstance(value, datetime.datetime) or value.utcoffset() is None:
                raise self._refuse(value, "a datetime.datetime with a time zone")
            since = value - self.EPOCH
        seconds, microseconds = divmod(since // datetime.timedelta(microseconds=1), 1000000)
        try:
            return struct.pack(self._format, seconds, microseconds * 1000)
        except struct.error:
            raise PlcError("%s: %r is out of the range of %s" % (self.name, value, self.type)) from None

    def _decode_time(self, seconds: int, nanoseconds: int) -> TraceValue:
        # Python's time types count microseconds: nanoseconds below them are cut off.
        since = datetime.timedelta(seconds=seconds, microseconds=nanoseconds // 1000)
        if self.type == "TIME" or self.type == "TOD":
            return since
        moment = self.EPOCH + since
        return moment.date() if self.type == "DATE" else moment

    def decode(self, block: bytes, offset: int) -> Tuple[TraceValue, int]:
        """(value, next offset) of this variable's traced form at offset in a trace block."""
        if self.type == "STRING":
            length = min(block[offset], self._capacity)
            text = block[offset + 1:offset + 1 + length]
            return text.decode("utf-8", "replace"), offset + 1 + length
        if self.KINDS[self.type] in ("duration", "date"):
            seconds, nanoseconds = struct.unpack_from(self._format, block, offset)
            return self._decode_time(seconds, nanoseconds), offset + self.size
        (value,) = struct.unpack_from(self._format, block, offset)
        if self.type == "BOOL":
            value = bool(value)
        return value, offset + self.size

    def size_in_block(self, block: bytes, offset: int) -> int:
        """Bytes this variable takes at offset, or 0 when the block ends before its value."""
        if self.type == "STRING":
            if offset >= len(block):
                return 0
            size = 1 + min(block[offset], self._capacity)
        else:
            size = self.size
        return size if offset + size <= len(block) else 0

    def __repr__(self) -> str:
        return "Variable(%d, %r, %r)" % (self.index, self.name, self.type)


def realtime_arguments(realtime: Union[None, bool, int] = None, cpu: Optional[int] = None,
                       lock_memory: bool = False,
                       spin_margin: Union[None, int, str] = None) -> List[str]:
    """The startPLC arguments of the real-time opt-in: realtime True (the runtime's default
    priority) or a priority 1 to 99 puts the PLC thread under SCHED_FIFO on Linux
    (THREAD_PRIORITY_TIME_CRITICAL on Windows); cpu pins it to one CPU; lock_memory locks the
    process's memory (Linux); spin_margin (with realtime only), microseconds 1 to 10000 or "auto",
    wakes the PLC thread that long before each due time to spin on the clock to it."""
    args: List[str] = []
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
    if spin_margin is not None:
        if realtime is None or realtime is False:
            raise ValueError("spin_margin needs realtime")
        if spin_margin != "auto" and (isinstance(spin_margin, bool) or
                                      not isinstance(spin_margin, int) or
                                      not 1 <= spin_margin <= 10000):
            raise ValueError("spin_margin is \"auto\" or microseconds from 1 to 10000")
        args.append("--spin-margin=%s" % spin_margin)
    return args


def variables_file(library_path: str) -> Optional[str]:
    """The variable list beside a library: <name>.vars.csv, where a lib prefix is dropped."""
    for path in _beside(library_path, ".vars.csv"):
        if os.path.exists(path):
            return path
    return None


def load_variables(path: str, interface: Interface) -> Dict[str, Variable]:
    """The variables of a list (index,name,type, and length for STRING[n]) of a library with that
    interface, by upper-case name."""
    variables = {}
    with open(path, newline="", encoding="utf-8-sig") as f:
        for row in csv.DictReader(f):
            length = (row.get("length") or "").strip()
            variable = Variable(int(row["index"]), row["name"], row["type"], interface,
                                int(length) if length else None)
            variables[variable.name.upper()] = variable
    return variables


class EvalService:
    """The host's Python thread: loops on PythonIterator until it returns null (at stop).

    Each command is compiled as an expression and evaluated; text that is not an expression is run
    as statements, whose reply is empty. The reply is str() of the result, encoded as UTF-8 (the
    library keeps its first 126 bytes). An exception becomes its text ("ZeroDivisionError: division
    by zero") and the loop goes on. All commands share one namespace.

    The service runs whatever the control program sends, with the rights of this process. The
    control is ``allowed``: None (every command runs), a collection of the exact command texts that
    may run (a set, list or tuple; a single string is refused, since it would make the check a
    substring test), or a callable that returns True for the texts that may run. A refused command
    is not evaluated; its reply is "refused: <command>".
    """

    def __init__(self, lib: ctypes.CDLL, namespace: Optional[Dict[str, Any]] = None,
                 allowed: Allowed = None) -> None:
        if isinstance(allowed, (str, bytes, bytearray)):
            raise TypeError("allowed takes a collection of command texts or a callable, not a "
                            "string")
        if allowed is not None and not callable(allowed):
            if not isinstance(allowed, collections.abc.Iterable):
                raise TypeError("allowed takes a collection of command texts or a callable")
            allowed = frozenset(allowed)
        self._iterator = lib.PythonIterator
        self.namespace: Dict[str, Any] = {} if namespace is None else namespace
        self._allowed = allowed
        self._lock = threading.Lock()
        self._served: List[Tuple[str, Optional[int]]] = []
        self._thread = threading.Thread(target=self._run, name="orlinta-python", daemon=True)
        self._thread.start()

    def _permitted(self, command: str) -> bool:
        if self._allowed is None:
            return True
        if callable(self._allowed):
            return bool(self._allowed(command))
        return command in self._allowed

    def evaluate(self, command: str) -> Optional[str]:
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

    def _run(self) -> None:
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
    def served(self) -> List[Tuple[str, Optional[int]]]:
        """The commands served so far, with the address of the block that asked."""
        with self._lock:
            return list(self._served)

    def alive(self) -> bool:
        """True while the service thread runs."""
        return self._thread.is_alive()

    def join(self, timeout: Optional[float] = None) -> bool:
        """Waits for the service to end (it ends at the library's stop); True when it has."""
        self._thread.join(timeout)
        return not self._thread.is_alive()


class Tracer:
    """One trace and force selection and the newest block decoded by its layout.

    Made by Plc.debug(). A newer selection replaces this one; from then on this one receives no
    block (its wait() times out).
    """

    def __init__(self, plc: "Plc", variables: List[Variable]) -> None:
        self._plc = plc
        self.variables = variables
        self._condition = threading.Condition()
        self._latest: Optional[Tuple[int, Dict[str, TraceValue]]] = None
        self.blocks = 0

    def _deliver(self, tick: int, block: bytes) -> None:
        values: Dict[str, TraceValue] = {}
        offset = 0
        for variable in self.variables:
            size = variable.size_in_block(block, offset)
            if size == 0:
                break  # the library cut the block at its trace buffer's size: the rest is missing
            values[variable.name], offset = variable.decode(block, offset)
        with self._condition:
            self._latest = (tick, values)
            self.blocks += 1
            self._condition.notify_all()

    def latest(self) -> Optional[Tuple[int, Dict[str, TraceValue]]]:
        """(tick, {name: value}) of the newest block, or None before the first one."""
        with self._condition:
            return self._latest

    def wait(self, predicate: Callable[[Dict[str, TraceValue]], bool] = lambda values: True,
             timeout: float = 10.0) -> Optional[Tuple[int, Dict[str, TraceValue]]]:
        """Waits for a block whose values satisfy predicate; its (tick, values), or None."""
        with self._condition:
            found = self._condition.wait_for(
                lambda: self._latest is not None and predicate(self._latest[1]), timeout)
            return self._latest if found else None

    def stop(self) -> None:
        """Switches debugging off; the forces stay until the next selection."""
        self._plc.lib.suspendDebug(1)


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


class RetainStatus(ctypes.Structure):
    """The retain store's counts, as GetRetainStatus fills them."""

    _fields_ = [
        ("retain_size", ctypes.c_uint32),
        ("saves_completed", ctypes.c_uint32),
        ("saves_failed", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
    ]


# The library files started by a Plc of this process: the loader maps one file once, so a second
# Plc on it would share its one runtime.
_STARTED: Set[str] = set()
_STARTED_LOCK = threading.Lock()


class Plc:
    """One loaded PLC library.

    plc_id, when given, is stored in PLC_ID before the start (see set_plc_id). Used as a context
    manager, the library is started on entry and always stopped on exit.
    """

    REQUIRED = ("startPLC", "stopPLC", "PLC_ID")

    def __init__(self, library_path: str, plc_id: Optional[str] = None) -> None:
        self.path = library_path
        try:
            self.lib = ctypes.CDLL(os.path.abspath(library_path))
        except OSError as error:
            raise PlcError("cannot load %s: %s" % (library_path, error)) from None
        missing = [name for name in self.REQUIRED if not self.has(name)]
        if missing:
            raise PlcError("%s is not an Orlinta library: it does not export %s" %
                           (library_path, ", ".join(missing)))
        interface_path = interface_file(library_path)
        if interface_path is None:
            raise PlcError("%s has no interface description beside it: %s is missing (the "
                           "library's build writes it)" %
                           (library_path, _beside(library_path, ".interface.json")[-1]))
        self.interface = load_interface(interface_path)
        vars_path = variables_file(library_path)
        self.variables: Dict[str, Variable] = (load_variables(vars_path, self.interface)
                                               if vars_path else {})
        self._plc_id: Optional[ctypes.Array] = None
        self._argv: Optional[ctypes.Array] = None
        self._running = False
        self._state_lock = threading.Lock()  # start, stop, service and debug thread changes
        self.service: Optional[EvalService] = None
        # The one debug thread and the current selection; _debug_lock orders a new registration
        # against the decoding of a block.
        self._debug_lock = threading.Lock()
        self._debug_thread: Optional[threading.Thread] = None
        self._selection: Optional[Tracer] = None
        self._drop_next_block = False
        self._declare()
        if plc_id is not None:
            self.set_plc_id(plc_id)

    def _declare(self) -> None:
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
            "GetRetainStatus": (ctypes.c_int, [ctypes.POINTER(RetainStatus)]),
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

    def _need(self, *names: str) -> None:
        missing = [name for name in names if not self.has(name)]
        if missing:
            raise PlcError("%s does not export %s" % (self.path, ", ".join(missing)))

    def has(self, name: str) -> bool:
        """True when the library exports name."""
        try:
            getattr(self.lib, name)
            return True
        except AttributeError:
            return False

    def variable(self, name: str) -> Variable:
        """The variable of that name; names ignore case, as IEC names do."""
        try:
            return self.variables[name.upper()]
        except KeyError:
            close = difflib.get_close_matches(name.upper(), list(self.variables), n=3)
            hint = (" (did you mean %s?)" % ", ".join(self.variables[c].name for c in close)
                    if close else "")
            raise PlcError("no variable %r in %s%s" % (name, self.path, hint)) from None

    @property
    def running(self) -> bool:
        """True between a successful start() and stop()."""
        return self._running

    # Lifecycle.

    def set_plc_id(self, text: str) -> None:
        """Stores the application's identity text in PLC_ID (kept alive by this object).

        The retain file's identity is read from it as pairs of hex digits ("0a1b2c"); set it
        before start().
        """
        if self._running:
            raise PlcError("set the PLC_ID before start()")
        self._plc_id = ctypes.create_string_buffer(text.encode("utf-8"))
        ctypes.c_void_p.in_dll(self.lib, "PLC_ID").value = ctypes.addressof(self._plc_id)

    def start(self, args: Iterable[str] = (), realtime: Union[None, bool, int] = None,
              cpu: Optional[int] = None, lock_memory: bool = False,
              spin_margin: Union[None, int, str] = None) -> None:
        """startPLC with the given arguments; raises PlcError when it fails or already runs.

        The real-time opt-in (see realtime_arguments) is added to args. Where the system refuses
        it, the start goes on at the default priority and the runtime says so at log level 1.
        """
        extra = realtime_arguments(realtime, cpu, lock_memory, spin_margin)
        with self._state_lock:
            if self._running:
                raise PlcError("start(): %s is already started" % self.path)
            encoded = [a.encode("utf-8") for a in list(args) + extra]
            self._argv = (ctypes.c_char_p * (len(encoded) + 1))(*encoded, None)
            key = os.path.realpath(self.path)
            with _STARTED_LOCK:
                if key in _STARTED:
                    raise PlcError("start(): %s already runs in this process (another Plc object "
                                   "started it; one library file holds one runtime)" % self.path)
                result = self.lib.startPLC(len(encoded), self._argv)
                if result != 0:
                    raise PlcError("startPLC failed (result %d)" % result)
                _STARTED.add(key)
            self._running = True

    def stop(self, timeout: float = 10.0) -> None:
        """stopPLC, then waits for the evaluation service and the debug thread to end.

        Raises PlcError when the library is not started, or when a host thread does not end
        within timeout seconds after stopPLC.
        """
        with self._state_lock:
            if not self._running:
                raise PlcError("stop(): %s is not started" % self.path)
            self._running = False
            self.lib.stopPLC()
            with _STARTED_LOCK:
                _STARTED.discard(os.path.realpath(self.path))
            workers = [w for w in (self.service, self._debug_thread) if w is not None]
            self.service = None
            self._debug_thread = None
        for worker in workers:
            worker.join(timeout)
            alive = worker.alive() if isinstance(worker, EvalService) else worker.is_alive()
            if alive:
                raise PlcError("a host thread did not end after stopPLC")

    def __enter__(self) -> "Plc":
        self.start()
        return self

    def __exit__(self, *exc_info: Any) -> None:
        if self._running:
            self.stop()

    # Duties of the host.

    def serve_python(self, namespace: Optional[Dict[str, Any]] = None,
                     allowed: Allowed = None) -> EvalService:
        """Starts the evaluation service (see EvalService); one per Plc, while it runs."""
        self._need("PythonIterator")
        with self._state_lock:
            if not self._running:
                raise PlcError("serve_python(): start() the library first")
            if self.service is not None:
                raise PlcError("serve_python(): this library is already served")
            self.service = EvalService(self.lib, namespace, allowed)
            return self.service

    @property
    def tracer(self) -> Optional[Tracer]:
        """The current selection, or None before the first debug()."""
        return self._selection

    def cycle_status(self) -> Dict[str, Union[bool, int]]:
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

    def retain_status(self) -> Dict[str, int]:
        """The retain store's counts as a dict: retain_size, saves_completed, saves_failed."""
        self._need("GetRetainStatus")
        record = RetainStatus()
        self.lib.GetRetainStatus(ctypes.byref(record))
        status = {name: getattr(record, name) for name, _ in RetainStatus._fields_}
        del status["reserved"]
        return status

    def debug(self, trace: Iterable[str] = (),
              force: Optional[Mapping[str, Any]] = None) -> Tracer:
        """Registers a trace and force selection by name and returns it; replaces the previous one.

        Columns: the traced names, then the forced names that are not traced. Every value is
        converted before anything is registered, so a bad one changes nothing. One debug thread per
        Plc receives the blocks; a block collected under the previous selection is never decoded
        by the new one (at most one block is dropped at the change).
        """
        self._need("suspendDebug", "resumeDebug", "ResetDebugVariables", "RegisterDebugVariable",
                   "GetDebugData", "FreeDebugData")
        if isinstance(trace, (str, bytes)):
            raise PlcError("debug(trace=...) takes a list of names, not the string %r (write "
                           "trace=[%r])" % (trace, trace))
        force = dict(force or {})
        trace = list(trace)
        traced = {name.upper() for name in trace}
        names = trace + [name for name in force if name.upper() not in traced]
        variables = [self.variable(name) for name in names]
        values = {self.variable(name).name: self.variable(name).encode(value)
                  for name, value in force.items()}
        selection = Tracer(self, variables)
        with self._state_lock:
            if not self._running:
                raise PlcError("debug(): start() the library first")
            lib = self.lib
            keep = []  # the forced values stay alive until registration is done
            failed = None
            with self._debug_lock:
                lib.suspendDebug(0)
                lib.ResetDebugVariables()
                for variable in variables:
                    value = None
                    if variable.name in values:
                        value = ctypes.create_string_buffer(values[variable.name])
                        keep.append(value)
                    result = lib.RegisterDebugVariable(variable.index, value)
                    if result != self.interface.registered:  # the library emptied the selection
                        failed = "RegisterDebugVariable(%s) failed with %d" % (variable.name,
                                                                               result)
                        break
                # A block that was collected before this registration may still be on its way to
                # the debug thread; it is dropped rather than decoded by this layout.
                self._selection = None if failed else selection
                self._drop_next_block = self._debug_thread is not None
                lib.resumeDebug()
            if failed:
                raise PlcError(failed)
            if self._debug_thread is None:
                self._debug_thread = threading.Thread(target=self._debug_main, name="orlinta-debug",
                                                      daemon=True)
                self._debug_thread.start()
        return selection

    def _debug_main(self) -> None:
        lib = self.lib
        tick = ctypes.c_uint32()
        size = ctypes.c_uint32()
        buffer = ctypes.c_void_p()
        # Ends when GetDebugData fails, after the library's stop.
        while lib.GetDebugData(ctypes.byref(tick), ctypes.byref(size), ctypes.byref(buffer)) == 0:
            block = ctypes.string_at(buffer.value, size.value) if size.value else b""
            with self._debug_lock:
                drop = self._drop_next_block
                self._drop_next_block = False
                selection = self._selection
            lib.FreeDebugData()
            if not drop and selection is not None and (block or not selection.variables):
                selection._deliver(tick.value, block)

    def log(self, level: int, message: Union[str, bytes]) -> bool:
        """Logs a message (str or bytes) at level; True when the library took it."""
        self._need("LogMessage")
        data = message.encode("utf-8") if isinstance(message, str) else bytes(message)
        return self.lib.LogMessage(level, data, len(data)) == 1

    def log_count(self, level: int) -> int:
        """How many messages the level has counted (the number of the next one)."""
        self._need("GetLogCount")
        return self.lib.GetLogCount(level)

    def log_message(self, level: int, index: int,
                    max_size: Optional[int] = None) -> Optional[LogRecord]:
        """Message index at level, or None when it is not (or no longer) in the ring; max_size
        bytes of it at most, by default a whole ring."""
        self._need("GetLogMessage")
        if max_size is None:
            max_size = self.interface.log_ring_size
        buffer = ctypes.create_string_buffer(max_size)
        tick = ctypes.c_uint32(0xFFFFFFFF)
        sec = ctypes.c_int32(-1)
        nsec = ctypes.c_int32(-1)
        size = self.lib.GetLogMessage(level, index, buffer, max_size, ctypes.byref(tick),
                                      ctypes.byref(sec), ctypes.byref(nsec))
        if size == 0 and nsec.value == -1:
            return None  # not found: nothing was written (an empty message stores its stamp)
        raw = buffer.raw[:min(size, max_size)]
        return LogRecord(level, index, raw.decode("utf-8", "replace"), tick.value, sec.value,
                         nsec.value, raw)

    def log_messages(self, level: int) -> List[LogRecord]:
        """The messages of a level still in its ring, oldest first."""
        count = self.log_count(level)
        found = []
        for index in range(max(0, count - self.interface.log_ring_records), count):
            record = self.log_message(level, index)
            if record is not None:
                found.append(record)
        return found
