# Asks through the installed Python module pelorin for WORD at HOST, its
# responder on PORT, and prints the answer as ADDRESS:PORT, then the file
# of the module and the libpelorin it loaded, one a line.
#   python3 python-find.py WORD HOST PORT
import inspect
import sys

import pelorin

word, host, server_port = sys.argv[1], sys.argv[2], int(sys.argv[3])


def arguments(call):
    """The keyword arguments for the host, the port and a 3 s timeout, by
    the names the call takes."""
    names = inspect.signature(call).parameters
    given = {}
    if "hosts" in names:
        given["hosts"] = [host]
    elif "host" in names:
        given["host"] = host
    if "port" in names:
        given["port"] = server_port
    elif "server_port" in names:
        given["server_port"] = server_port
    if "timeout" in names:
        given["timeout"] = 3.0
    elif "timeout_ms" in names:
        given["timeout_ms"] = 3000
    return given


given = arguments(pelorin.find)
if not any(k in given for k in ("port", "server_port")) and hasattr(pelorin, "Options"):
    answer = pelorin.find(word, pelorin.Options(**arguments(pelorin.Options)))
elif any(k in given for k in ("port", "server_port")):
    answer = pelorin.find(word, **given)
else:
    sys.exit(f"pelorin.find{inspect.signature(pelorin.find)} takes no host and port")

if answer is None:
    sys.exit("pelorin.find: no answer")
if isinstance(answer, str):
    print(answer)
elif isinstance(answer, (tuple, list)):
    print(f"{answer[0]}:{answer[1]}")
else:
    print(f"{answer.address}:{answer.port}")
print(pelorin.__file__)
with open("/proc/self/maps") as maps:
    loaded = sorted({line.split()[-1] for line in maps if "libpelorin" in line})
print(" ".join(loaded))
