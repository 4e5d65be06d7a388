"""A Modbus TCP device for the remote I/O tests: a pymodbus server on the loopback address whose
tables the test sets and reads through this process's standard input and output.

    python3 device_simulator.py PORT UNIT     (PORT 0: a free one)

prints "port N" once it serves, then answers one line per command:
    set TABLE ADDRESS VALUE...   ->  "ok"          (TABLE: di, co, ir, hr)
    get TABLE ADDRESS COUNT      ->  "values V..."
The test stops it (SIGSTOP: it no longer answers, its connections stay open; SIGCONT: it answers
again) or ends it (the connections close, the port refuses) to make an outage.
"""

import asyncio
import logging
import os
import sys
import threading

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server.async_io import ModbusTcpServer

TABLE_SIZE = 200
FUNCTION_OF_TABLE = {"di": 2, "co": 1, "ir": 4, "hr": 3}


def make_store():
    def block():
        return ModbusSequentialDataBlock(0, [0] * TABLE_SIZE)
    # zero_mode: address N is element N, as on the wire.
    return ModbusSlaveContext(di=block(), co=block(), ir=block(), hr=block(), zero_mode=True)


def serve_commands(store):
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        function = FUNCTION_OF_TABLE[words[1]]
        address = int(words[2])
        if words[0] == "set":
            store.setValues(function, address, [int(word) for word in words[3:]])
            print("ok", flush=True)
        else:
            values = store.getValues(function, address, int(words[3]))
            print("values " + " ".join(str(int(v)) for v in values), flush=True)
    os._exit(0)  # the test has gone: so does the device


async def serve(port, unit):
    store = make_store()
    context = ModbusServerContext(slaves={unit: store}, single=False)
    server = ModbusTcpServer(context, address=("127.0.0.1", port), allow_reuse_address=True)
    task = asyncio.create_task(server.serve_forever())
    await server.serving
    print("port %d" % server.server.sockets[0].getsockname()[1], flush=True)
    threading.Thread(target=serve_commands, args=(store,), daemon=True).start()
    await task


if __name__ == "__main__":
    # The connections plchost closes, and those cut by the test, are no fault of the device.
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    asyncio.run(serve(int(sys.argv[1]), int(sys.argv[2])))
