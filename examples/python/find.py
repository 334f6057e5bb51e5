#!/usr/bin/env python3
"""Finds a service through pelorin responders, from Python.

    find.py WORD [HOST[:PORT]...]

Without HOST the question is broadcast on every interface; with hosts, only
they are asked. Prints the first usable answer as ADDRESS:PORT.
"""
import sys

import pelorin


def main(argv):
    if len(argv) < 2:
        print("usage: find.py WORD [HOST[:PORT]...]", file=sys.stderr)
        return 2
    word, hosts = argv[1], argv[2:]
    try:
        answer = pelorin.find(word, hosts, timeout=1.0)
    except (OSError, ValueError) as e:  # not sent, refused, a bad argument
        print(f"find.py: {word}: {e}", file=sys.stderr)
        return 1
    if answer is None:
        print(f"find.py: {word}: no answer", file=sys.stderr)
        return 1
    print(f"{answer.address}:{answer.port}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
