"""Fixtures of the module's tests, and ctest's skip status for a file whose every test was skipped."""

from __future__ import annotations

from collections.abc import Iterator

import pytest

import support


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
