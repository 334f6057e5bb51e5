# Asks through the installed Python module pelorin for WORD at HOST, its
# responder on PORT, and prints the answer as ADDRESS:PORT, then the file
# of the module and the libpelorin files the process has mapped, one a line.
#   python3 python-find.py WORD HOST PORT
import sys

import pelorin

word, host, server_port = sys.argv[1], sys.argv[2], int(sys.argv[3])
answer = pelorin.find(word, [host], port=server_port, timeout=3.0)
if answer is None:
    sys.exit(f"pelorin.find({word!r}, [{host!r}], port={server_port}): no answer")
print(f"{answer.address}:{answer.port}")
print(pelorin.__file__)
with open("/proc/self/maps") as maps:
    print(" ".join(sorted({line.split()[-1] for line in maps if "libpelorin" in line})))
