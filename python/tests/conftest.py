"""Fixtures of the module's tests, and ctest's skip status for a file whose every test was skipped."""

from __future__ import annotations

from collections.abc import Iterator

import pytest

import pelorin
import support


class Asks:
    """Counts the asks the module starts and frees, through the library's calls."""

    def __init__(self) -> None:
        self.started = 0
        self.freed = 0

    def all_freed(self) -> bool:
        return self.started > 0 and self.started == self.freed


@pytest.fixture
def asks(monkeypatch: pytest.MonkeyPatch) -> Asks:
    counts = Asks()
    start = pelorin._lib.pelorin_ask_start
    free = pelorin._lib.pelorin_ask_free

    def counted_start(word, options, handle):  # type: ignore[no-untyped-def]
        result = start(word, options, handle)
        counts.started += result == 0
        return result

    def counted_free(handle):  # type: ignore[no-untyped-def]
        counts.freed += bool(handle)
        free(handle)

    monkeypatch.setattr(pelorin._lib, "pelorin_ask_start", counted_start)
    monkeypatch.setattr(pelorin._lib, "pelorin_ask_free", counted_free)
    return counts


@pytest.fixture
def responder() -> Iterator[support.Responder]:
    """The real pelorin on a free loopback port, for the service "web" at a TCP listener on 127.0.0.1."""
    service = support.tcp_listener()
    try:
        running = support.Responder(support.free_udp_port(), service.getsockname()[1])
        try:
            yield running
        finally:
            running.stop()
    finally:
        service.close()


@pytest.fixture
def silent() -> Iterator[support.Silent]:
    """A UDP socket on 127.0.0.1 that hears questions and never answers."""
    s = support.Silent()
    try:
        yield s
    finally:
        s.close()


# ctest counts a test that exits 77 as skipped (SKIP_RETURN_CODE).
SKIPPED_STATUS = 77


def pytest_sessionfinish(session: pytest.Session, exitstatus: int) -> None:
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if reporter is None or exitstatus != 0:
        return
    ran = sum(len(reporter.stats.get(kind, [])) for kind in ("passed", "failed", "error", "xfailed", "xpassed"))
    skipped = reporter.stats.get("skipped", [])
    if ran == 0 and skipped:
        # The reason on a line of its own, as the other skipped tests print it.
        longrepr = skipped[0].longrepr
        reason = longrepr[2] if isinstance(longrepr, tuple) else str(longrepr)
        reporter.ensure_newline()
        reporter.write_line(f"SKIP: {reason.removeprefix('Skipped: ')}")
        session.exitstatus = SKIPPED_STATUS
