"""Finding pelorin responders from Python: the service a magic word names.

A pelorin responder answers a UDP datagram that holds its magic word with the
IPv4 address and TCP port of a service. This module asks the question through
libpelorin, the C library, over ctypes (no compiler is needed)::

    import pelorin

    answer = pelorin.find("web")                    # a broadcast on every interface
    if answer is not None:
        connect(answer.address, answer.port)

    for answer in pelorin.find_all("web", timeout=2.0):
        print(answer.address, answer.port, "from", answer.responder)

    answer = await pelorin.find_async("web", "media.lan")   # inside asyncio

Every call takes the same keyword arguments:

- ``hosts``: a host (a str) or an iterable of hosts to ask instead of
  broadcasting: a name or a numeric address, with a port of its own if
  wanted ("media.lan", "192.0.2.7", "192.0.2.7:9000", "fe80::1%eth0",
  "[fe80::1%eth0]:9000"). Each is asked on a connected socket, so that a host
  without a responder refuses at once, unless ``broadcast`` is true.
- ``port``: the UDP port responders listen on (9999).
- ``timeout``: how long to listen, in seconds, 0.001 to 3600 (1.0). find
  ends with the first answer; find_all always listens this long.
- ``tries``: how many times the question goes out, 1 to 10, spread over the
  timeout (2).
- ``broadcast``: ask the hosts without a connection, so that any host may
  answer (for a broadcast address given as a host).
- ``interface``: broadcast on this interface only ("eth0"); None for every
  interface.
- ``family``: None (IPv4, and IPv6 where IPv4 cannot be used), 4, 6 or 46
  (both).
- ``source_port``: the local UDP port to ask from; 0 lets the system pick.

The word is a str (sent as UTF-8) or bytes, 1 to 1024 bytes, without NUL.

No answer is not an error: find returns None and find_all an empty list.
Every other failure raises a subclass of pelorin.Error, whose text is the
library's (pelorin_strerror) and whose ``code`` is its PELORIN_E_* code:
Refused (every host asked refused), NotSent (nowhere to send: no interface,
an unknown interface, no host could be resolved), SystemFailure (a system
call failed; also an OSError, with its ``errno``) and OutOfMemory (also a
MemoryError). An argument of the wrong type raises TypeError; a value out of
its range raises BadArgument, which is a ValueError as well as a
pelorin.Error. Nothing is ever printed.

The blocking calls (find, find_all) wait in poll() in the calling thread, so
Ctrl-C ends them; they release the GIL while they wait. find_async and
find_all_async run the ask in the running asyncio loop (its add_reader and
call_later), never blocking it: host names are resolved first with the loop's
getaddrinfo, as asyncio resolves them for its own connections. A cancelled
task ends its ask at once and leaves nothing behind.

Which libpelorin is loaded, the first found of:

1. the file named by the environment variable PELORIN_LIBRARY (when set and
   not empty);
2. the library installed with this module: three folders above the module's
   own folder (PREFIX/lib for PREFIX/lib/python3/dist-packages/pelorin/), there
   or in its multiarch folder or in PREFIX/lib64, the file libpelorin.so.1
   (libpelorin.1.dylib on macOS);
3. the system's, by that file name, as the dynamic loader finds it (Debian's
   python3-pelorin and libpelorin1: /usr/lib/<multiarch>/libpelorin.so.1);
4. ctypes.util.find_library("pelorin").

A library that is found but cannot be loaded, or none at all, makes
``import pelorin`` raise ImportError naming it. ``pelorin.LIBRARY`` tells
which path or name was loaded.
"""

from __future__ import annotations

import asyncio
import ctypes
import math
import numbers
import os
import select
import socket
from collections.abc import Iterable
from dataclasses import dataclass
from typing import Optional, Union

from . import _library as _c

__all__ = [
    "Answer",
    "BadArgument",
    "Error",
    "LIBRARY",
    "NoAnswer",
    "NotSent",
    "OutOfMemory",
    "Refused",
    "SystemFailure",
    "find",
    "find_all",
    "find_all_async",
    "find_async",
    "library_version",
]

_lib, LIBRARY = _c.load(os.path.dirname(__file__))
_c.declare(_lib, LIBRARY)

Word = Union[str, bytes]
Hosts = Union[str, Iterable[str]]


def library_version() -> str:
    """The version of the libpelorin loaded, "MAJOR.MINOR.PATCH"."""
    return _lib.pelorin_version().decode("ascii")


def _strerror(code: int) -> str:
    return _lib.pelorin_strerror(code).decode("ascii", "replace")


# ---- Errors ------------------------------------------------------------------


class Error(Exception):
    """A failure of libpelorin: ``code`` is its PELORIN_E_* code, the text pelorin_strerror's."""

    code: int = 0

    def __init__(self, code: Optional[int] = None, detail: Optional[str] = None) -> None:
        if code is not None:
            self.code = code
        self.detail = detail
        text = _strerror(self.code)
        if detail:
            text = f"{text}: {detail}"
        super().__init__(text)

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else _strerror(self.code)

    def __reduce__(self) -> tuple[object, ...]:
        return (type(self), (self.code, self.detail))


class NoAnswer(Error):
    """No usable answer came within the timeout (PELORIN_E_NO_ANSWER).

    find and find_all return None and [] for it instead; it is here so that
    every code has its class."""

    code = _c.E_NO_ANSWER


class Refused(Error):
    """Every host asked refused the question: no responder listens on that port there (PELORIN_E_REFUSED)."""

    code = _c.E_REFUSED


class NotSent(Error):
    """The question could not be sent anywhere (PELORIN_E_NOT_SENT)."""

    code = _c.E_NOT_SENT


class BadArgument(Error, ValueError):
    """A value out of its range (PELORIN_E_ARGUMENT); nothing was sent. Also a ValueError."""

    code = _c.E_ARGUMENT


class SystemFailure(Error, OSError):
    """A system call failed (PELORIN_E_SYSTEM); ``errno`` tells which error, when known. Also an OSError."""

    code = _c.E_SYSTEM

    def __init__(self, code: Optional[int] = None, detail: Optional[str] = None, errno: int = 0) -> None:
        if errno and not detail:
            detail = os.strerror(errno)
        super().__init__(code, detail)
        self.errno = errno or None

    def __reduce__(self) -> tuple[object, ...]:
        return (type(self), (self.code, self.detail, self.errno or 0))


class OutOfMemory(Error, MemoryError):
    """Memory ran out (PELORIN_E_MEMORY). Also a MemoryError."""

    code = _c.E_MEMORY


_ERRORS: dict[int, type[Error]] = {
    cls.code: cls for cls in (NoAnswer, Refused, NotSent, BadArgument, SystemFailure, OutOfMemory)
}


def _error(code: int) -> Error:
    cls = _ERRORS.get(code)
    if cls is SystemFailure:
        return SystemFailure(errno=ctypes.get_last_error() if _c.WINDOWS else ctypes.get_errno())
    if cls is None:
        return Error(code)
    return cls()


# ---- Answers -----------------------------------------------------------------


@dataclass(frozen=True)
class Answer:
    """One responder's announcement and where it came from."""

    #: The service's IPv4 address, dotted: "192.168.1.20".
    address: str
    #: The service's TCP port, 1 to 65535.
    port: int
    #: Where the reply came from: "192.168.1.20", "fe80::1%eth0".
    responder: str
    #: The UDP port the reply came from.
    responder_port: int
    #: The address lies on one of this host's subnets (without it, it is
    #: reachable through a router if at all).
    on_subnet: bool
    #: False for a loopback address announced by a responder on another
    #: host, which would mean this host; find passes such answers over,
    #: find_all lists them.
    usable: bool
    #: The reply came over IPv6.
    over_ipv6: bool


def _answer_of(c: _c.CAnswer) -> Answer:
    return Answer(
        address=c.address.decode("ascii"),
        port=int(c.port),
        responder=c.responder.decode("utf-8", "surrogateescape"),
        responder_port=int(c.responder_port),
        on_subnet=bool(c.flags & _c.ON_SUBNET),
        usable=not c.flags & _c.FOREIGN_LOOPBACK,
        over_ipv6=bool(c.flags & _c.OVER_IPV6),
    )


# ---- Arguments ---------------------------------------------------------------


def _integer(name: str, value: object, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"pelorin: {name} must be an int, not {type(value).__name__}")
    number = int(value)
    if not low <= number <= high:
        raise BadArgument(detail=f"{name} {number} is not in {low}..{high}")
    return number


def _word_bytes(word: object) -> bytes:
    if isinstance(word, str):
        try:
            data = word.encode("utf-8")
        except UnicodeEncodeError:
            raise BadArgument(detail="the word is not valid Unicode (a lone surrogate)") from None
    elif isinstance(word, (bytes, bytearray, memoryview)):
        data = bytes(word)
    else:
        raise TypeError(f"pelorin: the word must be str or bytes, not {type(word).__name__}")
    if not data:
        raise BadArgument(detail="the word is empty")
    if len(data) > _c.MAX_WORD:
        raise BadArgument(detail=f"the word is {len(data)} bytes, more than {_c.MAX_WORD}")
    if b"\0" in data:
        raise BadArgument(detail="the word holds a NUL byte")
    return data


def _host_list(hosts: object) -> list[str]:
    if isinstance(hosts, str):
        listed: list[object] = [hosts]
    elif isinstance(hosts, (bytes, bytearray, memoryview)) or not isinstance(hosts, Iterable):
        raise TypeError(f"pelorin: hosts must be a str or an iterable of str, not {type(hosts).__name__}")
    else:
        listed = list(hosts)
    if len(listed) > _c.MAX_HOSTS:
        raise BadArgument(detail=f"{len(listed)} hosts, more than {_c.MAX_HOSTS}")
    for host in listed:
        if not isinstance(host, str):
            raise TypeError(f"pelorin: each host must be a str, not {type(host).__name__}")
        if not host:
            raise BadArgument(detail="a host is empty")
        if "\0" in host:
            raise BadArgument(detail=f"the host {host!r} holds a NUL")
        _split_host(host)
    return listed  # type: ignore[return-value]


def _split_host(host: str) -> tuple[str, Optional[str]]:
    """A host argument as its name or address and its port text (None when it has none), as the library reads it."""
    name, port = host, None
    if host.startswith("["):
        close = host.find("]")
        rest = host[close + 1 :] if close >= 0 else ""
        if close < 0 or (rest and not rest.startswith(":")) or rest == ":":
            raise BadArgument(detail=f"the host {host!r} is not [ADDRESS] or [ADDRESS]:PORT")
        name, port = host[1:close], rest[1:] or None
    elif host.count(":") == 1:
        name, port = host.split(":")
        if not port:
            raise BadArgument(detail=f"the host {host!r} has no port after its colon")
    if not name:
        raise BadArgument(detail=f"the host {host!r} has no name or address")
    if port is not None and not (port.isascii() and port.isdigit() and 1 <= int(port) <= 65535):
        raise BadArgument(detail=f"the host {host!r} has a port that is not in 1..65535")
    return name, port


def _timeout_ms(timeout: object) -> int:
    if isinstance(timeout, bool) or not isinstance(timeout, numbers.Real):
        raise TypeError(f"pelorin: timeout must be a number of seconds, not {type(timeout).__name__}")
    seconds = float(timeout)
    if not (math.isfinite(seconds) and 0 < seconds <= _c.MAX_TIMEOUT_MS / 1000):
        raise BadArgument(detail=f"timeout {timeout!r} is not more than 0 and at most {_c.MAX_TIMEOUT_MS // 1000} s")
    return max(1, round(seconds * 1000))


def _family(family: object) -> int:
    if family is None:
        return 0
    if isinstance(family, bool) or not isinstance(family, numbers.Integral):
        raise TypeError(f"pelorin: family must be None, 4, 6 or 46, not {type(family).__name__}")
    if int(family) not in (0, 4, 6, 46):
        raise BadArgument(detail=f"family {int(family)} is not None, 4, 6 or 46")
    return int(family)


def _interface(interface: object) -> bytes:
    if interface is None:
        return b""
    if not isinstance(interface, str):
        raise TypeError(f"pelorin: interface must be a str or None, not {type(interface).__name__}")
    data = interface.encode("utf-8", "surrogateescape")
    if len(data) > _c.MAX_INTERFACE:
        raise BadArgument(detail=f"the interface name {interface!r} is longer than {_c.MAX_INTERFACE} bytes")
    if "\0" in interface:
        raise BadArgument(detail=f"the interface name {interface!r} holds a NUL")
    return data


@dataclass(frozen=True)
class _Request:
    """The arguments of a call, checked."""

    word: bytes
    hosts: list[str]
    port: int
    timeout_ms: int
    tries: int
    broadcast: bool
    interface: bytes
    family: int
    source_port: int


def _request(
    word: object,
    hosts: object,
    port: object,
    timeout: object,
    tries: object,
    broadcast: object,
    interface: object,
    family: object,
    source_port: object,
) -> _Request:
    return _Request(
        word=_word_bytes(word),
        hosts=_host_list(hosts),
        port=_integer("port", port, 1, 65535),
        timeout_ms=_timeout_ms(timeout),
        tries=_integer("tries", tries, 1, _c.MAX_TRIES),
        broadcast=bool(broadcast),
        interface=_interface(interface),
        family=_family(family),
        source_port=_integer("source_port", source_port, 0, 65535),
    )


def _check(code: int) -> None:
    if code != _c.OK:
        raise _error(code)


# ---- The ask -----------------------------------------------------------------


class _Ask:
    """One ask of the library in flight, with the callback that collects its answers.

    The callback object lives as long as the ask; an exception raised while
    an answer is taken is kept and raised again once the library's call has
    returned, never let into C."""

    def __init__(self, request: _Request, hosts: list[str], first: bool) -> None:
        self.answers: list[Answer] = []
        self._pending: Optional[BaseException] = None
        self._callback = _c.AnswerFunction(self._take)
        self._handle: Optional[ctypes._Pointer[_c.AskHandle]] = None  # type: ignore[name-defined]
        options = _lib.pelorin_options_new()
        if not options:
            raise OutOfMemory()
        try:
            _check(_lib.pelorin_options_set_port(options, request.port))
            _check(_lib.pelorin_options_set_timeout_ms(options, request.timeout_ms))
            _check(_lib.pelorin_options_set_tries(options, request.tries))
            for host in hosts:
                _check(_lib.pelorin_options_add_host(options, host.encode("utf-8"), int(request.broadcast)))
            _check(_lib.pelorin_options_set_interface(options, request.interface))
            _check(_lib.pelorin_options_set_family(options, request.family))
            _check(_lib.pelorin_options_set_source_port(options, request.source_port))
            _check(_lib.pelorin_options_set_first(options, int(first)))
            handle = _c.AskPointer()
            ctypes.set_errno(0)
            result = _lib.pelorin_ask_start(request.word, options, ctypes.byref(handle))
            _check(result)
            self._handle = handle
        finally:
            _lib.pelorin_options_free(options)

    def _take(self, answer: ctypes._Pointer[_c.CAnswer], user: object) -> int:  # type: ignore[name-defined]
        try:
            self.answers.append(_answer_of(answer.contents))
            return 0
        except BaseException as error:  # noqa: B902 - nothing may cross into C
            self._pending = error
            return 1

    def step(self) -> int:
        """Does what is due: 1 while the ask goes on, else its end (OK or a code); raises what the callback kept."""
        ctypes.set_errno(0)
        result = _lib.pelorin_ask_step(self._handle, self._callback, None)
        if self._pending is not None:
            error, self._pending = self._pending, None
            raise error
        return int(result)

    def sockets(self) -> list[int]:
        count = _lib.pelorin_ask_sockets(self._handle, None, 0)
        room = (_c.Socket * max(count, 1))()
        count = min(_lib.pelorin_ask_sockets(self._handle, room, count), count)
        return [int(room[i]) for i in range(count)]

    def timeout_ms(self) -> int:
        return int(_lib.pelorin_ask_timeout_ms(self._handle))

    def close(self) -> None:
        if self._handle is not None:
            _lib.pelorin_ask_free(self._handle)
            self._handle = None


def _wait(sockets: list[int], timeout_ms: int) -> None:
    """Waits until one of `sockets` is readable, at most `timeout_ms`."""
    if hasattr(select, "poll"):
        poller = select.poll()
        for fd in sockets:
            poller.register(fd, select.POLLIN)
        poller.poll(timeout_ms)
    else:
        select.select(sockets, [], [], timeout_ms / 1000)


def _outcome(result: int, ask: _Ask) -> list[Answer]:
    """The answers of an ask that ended with `result`; raises for a failure other than no answer."""
    if result in (_c.OK, _c.E_NO_ANSWER):
        return ask.answers
    raise _error(result)


def _run(request: _Request, first: bool) -> list[Answer]:
    ask = _Ask(request, request.hosts, first)
    try:
        while True:
            result = ask.step()
            if result != 1:
                return _outcome(result, ask)
            _wait(ask.sockets(), ask.timeout_ms())
    finally:
        ask.close()


async def _resolved_hosts(loop: asyncio.AbstractEventLoop, request: _Request) -> list[str]:
    """The hosts with their names resolved by the loop, as numeric addresses the library does not resolve again.

    Per name, as the library does: the addresses of the family asked for,
    with family None only the IPv4 ones when there are any; names that
    cannot be resolved are left out, and none left is NotSent."""
    if not request.hosts:
        return []
    wanted = {0: socket.AF_UNSPEC, 4: socket.AF_INET, 6: socket.AF_INET6, 46: socket.AF_UNSPEC}[request.family]
    hosts: list[str] = []
    for host in request.hosts:
        name, port = _split_host(host)
        try:
            socket.getaddrinfo(name, None, socket.AF_UNSPEC, socket.SOCK_DGRAM, 0, socket.AI_NUMERICHOST)
            hosts.append(host)
            continue
        except (socket.gaierror, UnicodeError):
            pass  # a name, to be resolved
        try:
            found = await loop.getaddrinfo(name, None, family=wanted, type=socket.SOCK_DGRAM)
        except (socket.gaierror, UnicodeError):
            continue
        addresses = [
            (family, address[0]) for family, _, _, _, address in found if family in (socket.AF_INET, socket.AF_INET6)
        ]
        if request.family == 0 and any(family == socket.AF_INET for family, _ in addresses):
            addresses = [(family, text) for family, text in addresses if family == socket.AF_INET]
        for family, text in dict.fromkeys(addresses):
            if port is None:
                hosts.append(text)
            elif family == socket.AF_INET6:
                hosts.append(f"[{text}]:{port}")
            else:
                hosts.append(f"{text}:{port}")
    if not hosts:
        raise NotSent(detail="no host could be resolved")
    if len(hosts) > _c.MAX_HOSTS:
        raise BadArgument(detail=f"the hosts have {len(hosts)} addresses, more than {_c.MAX_HOSTS}")
    return hosts


async def _run_async(request: _Request, first: bool) -> list[Answer]:
    loop = asyncio.get_running_loop()
    ask = _Ask(request, await _resolved_hosts(loop, request), first)
    ended: asyncio.Future[int] = loop.create_future()
    readers: set[int] = set()
    timer: Optional[asyncio.TimerHandle] = None

    def stop_waiting() -> None:
        nonlocal timer
        if timer is not None:
            timer.cancel()
            timer = None
        for fd in readers:
            loop.remove_reader(fd)
        readers.clear()

    def step() -> None:
        # Called by the loop: whatever happens is handed to the awaiting
        # task, nothing is raised into the loop.
        nonlocal timer
        if ended.done():
            return
        try:
            result = ask.step()
            if result == 1:
                # The library closes the sockets it no longer needs within
                # the step: they leave the loop here, before anything else
                # can open a socket under the same number.
                wanted = set(ask.sockets())
                for fd in readers - wanted:
                    loop.remove_reader(fd)
                for fd in wanted - readers:
                    loop.add_reader(fd, step)
                readers.clear()
                readers.update(wanted)
                if timer is not None:
                    timer.cancel()
                timer = loop.call_later(max(ask.timeout_ms(), 0) / 1000, step)
                return
        except BaseException as error:  # noqa: B902 - handed to the task
            stop_waiting()
            ended.set_exception(error)
            return
        stop_waiting()
        ended.set_result(result)

    try:
        step()
        result = await ended
        return _outcome(result, ask)
    finally:
        stop_waiting()
        ask.close()


# ---- The calls ---------------------------------------------------------------


def find(
    word: Word,
    hosts: Hosts = (),
    *,
    port: int = 9999,
    timeout: float = 1.0,
    tries: int = 2,
    broadcast: bool = False,
    interface: Optional[str] = None,
    family: Optional[int] = None,
    source_port: int = 0,
) -> Optional[Answer]:
    """Asks for the service `word` names and returns the first usable answer, or None after the timeout.

    Returns as soon as an answer comes (when the question went out over both
    families, an IPv6 answer is taken only at the timeout, in case the same
    responder's IPv4 answer comes). Raises Refused as soon as every host
    asked refused, NotSent, BadArgument, SystemFailure, OutOfMemory; TypeError
    for an argument of the wrong type. The arguments are the module's."""
    answers = _run(_request(word, hosts, port, timeout, tries, broadcast, interface, family, source_port), True)
    return answers[0] if answers else None


def find_all(
    word: Word,
    hosts: Hosts = (),
    *,
    port: int = 9999,
    timeout: float = 1.0,
    tries: int = 2,
    broadcast: bool = False,
    interface: Optional[str] = None,
    family: Optional[int] = None,
    source_port: int = 0,
) -> list[Answer]:
    """Asks for the service `word` names and returns every responder's answer that came within the timeout.

    Each responder is listed once, however often it heard the question, in
    the order the answers came; answers that are not usable are listed too
    (Answer.usable). An empty list when none came. Raises as find does."""
    return _run(_request(word, hosts, port, timeout, tries, broadcast, interface, family, source_port), False)


async def find_async(
    word: Word,
    hosts: Hosts = (),
    *,
    port: int = 9999,
    timeout: float = 1.0,
    tries: int = 2,
    broadcast: bool = False,
    interface: Optional[str] = None,
    family: Optional[int] = None,
    source_port: int = 0,
) -> Optional[Answer]:
    """find inside the running asyncio loop, which it never blocks; cancelling the task ends the ask."""
    request = _request(word, hosts, port, timeout, tries, broadcast, interface, family, source_port)
    answers = await _run_async(request, True)
    return answers[0] if answers else None


async def find_all_async(
    word: Word,
    hosts: Hosts = (),
    *,
    port: int = 9999,
    timeout: float = 1.0,
    tries: int = 2,
    broadcast: bool = False,
    interface: Optional[str] = None,
    family: Optional[int] = None,
    source_port: int = 0,
) -> list[Answer]:
    """find_all inside the running asyncio loop, which it never blocks; cancelling the task ends the ask."""
    request = _request(word, hosts, port, timeout, tries, broadcast, interface, family, source_port)
    return await _run_async(request, False)
