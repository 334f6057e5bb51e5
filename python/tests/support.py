"""What the module's tests share: the real pelorin started in a temp dir, fake
responders, loopback sockets, and network namespaces made and deleted here."""

from __future__ import annotations

import contextlib
import ctypes
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
from collections.abc import Callable, Iterator
from typing import Optional, TypeVar

import pytest

SEPARATOR = b"-" * 50 + b"\n"
T = TypeVar("T")


def pelorin_binary() -> str:
    path = os.environ.get("PELORIN_BINARY", "")
    if not path:
        pytest.skip("PELORIN_BINARY does not name the built pelorin (ctest sets it)")
    return path


def free_udp_port() -> int:
    """A UDP port that nothing holds on 127.0.0.1 or ::1 at the moment."""
    with socket.socket(socket.AF_INET6, socket.SOCK_DGRAM) as s:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        s.bind(("::", 0))
        return int(s.getsockname()[1])


def tcp_listener() -> socket.socket:
    """A TCP listener on 127.0.0.1 (in the calling thread's namespace), on a port the system picks."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    s.listen(64)
    return s


class Responder:
    """The real pelorin in a temp dir of its own, for the service "web" at a TCP listener."""

    def __init__(self, udp_port: int, service_port: int, netns: Optional[str] = None) -> None:
        self.udp_port = udp_port
        self.service_port = service_port
        self._dir = tempfile.TemporaryDirectory(prefix="pelorin-py-")
        with open(os.path.join(self._dir.name, "config.yaml"), "w", encoding="utf-8") as f:
            f.write(f"server_port: {udp_port}\nservices:\n  web: {service_port}\n")
        command = [pelorin_binary()]
        if netns is not None:
            command = ["ip", "netns", "exec", netns, *command]
        self._process = subprocess.Popen(
            command, cwd=self._dir.name, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE
        )
        try:
            report = self._read_until(SEPARATOR, deadline=time.monotonic() + 5)
            if not report.endswith(SEPARATOR):
                raise AssertionError(f"pelorin did not start: {report!r} {self._process.stderr.read1()!r}")
            # The addresses it announces: those its start-up report lists.
            self.addresses = re.findall(r"IP: ([0-9.]+)", report.decode("utf-8", "replace")) or ["127.0.0.1"]
        except BaseException:
            self.stop()
            raise

    def _read_until(self, end: bytes, deadline: float) -> bytes:
        assert self._process.stdout is not None
        text = b""
        while not text.endswith(end):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self._process.stdout], [], [], left)[0]:
                break
            chunk = os.read(self._process.stdout.fileno(), 4096)
            if not chunk:
                break
            text += chunk
        return text

    def stop(self) -> None:
        if self._process.poll() is None:
            self._process.send_signal(signal.SIGTERM)
            try:
                self._process.wait(timeout=2)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait(timeout=5)
        for stream in (self._process.stdout, self._process.stderr):
            if stream is not None:
                stream.close()
        self._dir.cleanup()


class FakeResponder:
    """A UDP socket on 127.0.0.1 (or the address given, in the calling thread's namespace)
    that answers each question with the datagrams a test gives, from a thread of its own."""

    def __init__(self, replies: list[bytes], address: str = "127.0.0.1", port: int = 0) -> None:
        self.replies = replies
        self.questions: list[bytes] = []
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._socket.bind((address, port))
        self.port = int(self._socket.getsockname()[1])
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self) -> None:
        while not self._stop.is_set():
            if not select.select([self._socket], [], [], 0.05)[0]:
                continue
            question, sender = self._socket.recvfrom(4096)
            self.questions.append(question)
            for reply in self.replies:
                self._socket.sendto(reply, sender)

    def close(self) -> None:
        self._stop.set()
        self._thread.join(timeout=5)
        self._socket.close()


class Silent:
    """A UDP socket on 127.0.0.1 that hears questions and never answers."""

    def __init__(self) -> None:
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._socket.bind(("127.0.0.1", 0))
        self._socket.setblocking(False)
        self.port = int(self._socket.getsockname()[1])

    def heard(self) -> list[bytes]:
        got = []
        with contextlib.suppress(BlockingIOError):
            while True:
                got.append(self._socket.recv(4096))
        return got

    def close(self) -> None:
        self._socket.close()


def open_fds() -> set[int]:
    """This process's open file descriptors (without the one the listing itself held)."""
    folder = "/proc/self/fd" if os.path.isdir("/proc/self/fd") else "/dev/fd"
    listed = {int(name) for name in os.listdir(folder)}
    return {fd for fd in listed if _is_open(fd)}


def _is_open(fd: int) -> bool:
    try:
        os.fstat(fd)
        return True
    except OSError:
        return False


# ---- Network namespaces ------------------------------------------------------

_CLONE_NEWNET = 0x40000000
_OURS = re.compile(r"^(pelorin-py[a-z0-9]*-([0-9]+))( .*)?$")


def can_use_netns() -> Optional[str]:
    """None when namespaces can be made here; else why not."""
    if os.geteuid() != 0:
        return "needs root to create network namespaces"
    if shutil.which("ip") is None:
        return "needs ip (iproute2) to create network namespaces"
    if subprocess.run(["ip", "netns", "list"], capture_output=True).returncode != 0:
        return "`ip netns` does not work here"
    return None


def sh(*command: str) -> None:
    done = subprocess.run(command, capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(command)}: {done.stderr.strip()}")


class Namespaces:
    """Network namespaces named pelorin-py<role>-<pid>, all deleted by close()."""

    def __init__(self) -> None:
        self.names: list[str] = []
        # Those left by test runs that were killed (their process is gone).
        listed = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
        for line in listed.splitlines():
            match = _OURS.match(line)
            if match and int(match[2]) != os.getpid() and not os.path.exists(f"/proc/{match[2]}"):
                subprocess.run(["ip", "netns", "del", match[1]], capture_output=True)

    def add(self, role: str) -> str:
        name = f"pelorin-py{role}-{os.getpid()}"
        subprocess.run(["ip", "netns", "del", name], capture_output=True)
        self.names.append(name)
        sh("ip", "netns", "add", name)
        sh("ip", "-n", name, "link", "set", "lo", "up")
        return name

    def close(self) -> None:
        for name in self.names:
            subprocess.run(["ip", "netns", "del", name], capture_output=True)
        self.names.clear()


def in_netns(name: str, fn: Callable[[], T]) -> T:
    """Runs `fn` on a thread that has entered network namespace `name`; sockets made there stay in it."""
    libc = ctypes.CDLL(None, use_errno=True)
    outcome: dict[str, object] = {}

    def run() -> None:
        try:
            fd = os.open(f"/run/netns/{name}", os.O_RDONLY)
            try:
                if libc.setns(fd, _CLONE_NEWNET) != 0:
                    raise OSError(ctypes.get_errno(), f"setns {name}")
            finally:
                os.close(fd)
            outcome["value"] = fn()
        except BaseException as error:
            outcome["error"] = error

    thread = threading.Thread(target=run)
    thread.start()
    thread.join(timeout=60)
    if thread.is_alive():
        raise AssertionError(f"the thread in {name} did not end within 60 s")
    if "error" in outcome:
        raise outcome["error"]  # type: ignore[misc]
    return outcome["value"]  # type: ignore[return-value]


@contextlib.contextmanager
def elapsed() -> Iterator[list[float]]:
    """Measures the seconds its block takes, into the list's only item."""
    box = [0.0]
    start = time.monotonic()
    try:
        yield box
    finally:
        box[0] = time.monotonic() - start
