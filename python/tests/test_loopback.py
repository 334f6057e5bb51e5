"""pelorin.find, find_all and their asyncio forms on loopback: against the real
pelorin, against fake responders, and against ports where nothing listens."""

from __future__ import annotations

import asyncio
import os
import signal
import subprocess
import sys
import time

import pytest

import pelorin
import support

# The four calls, each as a blocking callable: the asyncio ones run in a loop of their own.
CALLS = {
    "find": pelorin.find,
    "find_all": pelorin.find_all,
    "find_async": lambda *a, **k: asyncio.run(pelorin.find_async(*a, **k)),
    "find_all_async": lambda *a, **k: asyncio.run(pelorin.find_all_async(*a, **k)),
}
FIRST = {"find", "find_async"}


def expected(responder: support.Responder, host: str) -> pelorin.Answer:
    """The answer of `responder` asked at `host`: it announces its host's first address."""
    v6 = host == "::1"
    return pelorin.Answer(
        address=responder.addresses[0],
        port=responder.service_port,
        responder="::1" if v6 else "127.0.0.1",
        responder_port=responder.udp_port,
        on_subnet=True,
        usable=True,
        over_ipv6=v6,
    )


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize(
    "hosts, word",
    [
        ("127.0.0.1", "web"),
        (["127.0.0.1"], b"web"),
        (("::1",), "web"),
        ("localhost", bytearray(b"web")),
    ],
)
def test_the_responder_on_loopback_answers(responder, call, hosts, word):
    timeout = 20.0 if call in FIRST else 0.8
    with support.elapsed() as took:
        got = CALLS[call](word, hosts, port=responder.udp_port, timeout=timeout)
    one = hosts if isinstance(hosts, str) else hosts[0]
    answer = expected(responder, "127.0.0.1" if one == "localhost" else one)
    if call in FIRST:
        assert got == answer
        assert took[0] < 10.0, "the first answer ends the ask"
    else:
        # Two tries reach the responder, which answers each: told once.
        assert got == [answer]
        assert took[0] >= 0.75, "find_all listens for the whole timeout"


@pytest.mark.parametrize("call", CALLS)
def test_an_unknown_word_is_no_answer_after_the_timeout(responder, asks, call):
    with support.elapsed() as took:
        got = CALLS[call]("nope", "127.0.0.1", port=responder.udp_port, timeout=0.4)
    assert got == ([] if call not in FIRST else None)
    assert 0.38 <= took[0] < 10.0
    assert asks.all_freed()


@pytest.mark.parametrize("call", CALLS)
def test_a_port_without_responder_is_refused_at_once(asks, call):
    port = support.free_udp_port()
    with support.elapsed() as took, pytest.raises(pelorin.Refused) as raised:
        CALLS[call]("web", ["127.0.0.1", "::1"], port=port, timeout=20.0)
    assert took[0] < 10.0
    assert asks.all_freed()
    assert raised.value.code == -2
    assert str(raised.value) == pelorin._strerror(-2)
    assert isinstance(raised.value, pelorin.Error)


@pytest.mark.parametrize("call", CALLS)
def test_a_refusal_beside_a_silent_host_is_no_answer(silent, call):
    port = support.free_udp_port()
    got = CALLS[call]("web", [f"127.0.0.1:{port}", f"127.0.0.1:{silent.port}"], timeout=0.3)
    assert got == ([] if call not in FIRST else None)
    assert silent.heard()


@pytest.mark.parametrize("call", CALLS)
def test_answers_are_the_replies_that_announce_a_service(call):
    # Junk and replies that announce nothing usable are passed over; two
    # services of one responder are two answers, each once.
    fake = support.FakeResponder(
        [
            b"hello",
            b"SERVER_IP:0.0.0.0:80",
            b"SERVER_IP:192.0.2.7:1",
            b"SERVER_IP:192.0.2.8:2",
            b"SERVER_IP:192.0.2.7:1",
        ]
    )
    try:
        got = CALLS[call]("web", "127.0.0.1", port=fake.port, timeout=0.5, tries=1)
    finally:
        fake.close()
    # Whether 192.0.2.0/24 is on a subnet here is this host's; the
    # namespace tests check on_subnet.
    answers = [
        (address, port, "127.0.0.1", fake.port, True, False) for address, port in (("192.0.2.7", 1), ("192.0.2.8", 2))
    ]
    if call in FIRST:
        got = [got]
        answers = answers[:1]
    assert [(a.address, a.port, a.responder, a.responder_port, a.usable, a.over_ipv6) for a in got] == answers


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize(
    "word, sent",
    [
        ("é" * 512, ("é" * 512).encode()),  # 1024 bytes of UTF-8, the most
        (b"\xff\xfe" * 512, b"\xff\xfe" * 512),  # any bytes but NUL
        ("暗号", "暗号".encode()),
    ],
)
def test_the_word_goes_out_whole(silent, call, word, sent):
    CALLS[call](word, "127.0.0.1", port=silent.port, timeout=0.1, tries=1)
    assert silent.heard() == [sent]


@pytest.mark.parametrize("call", CALLS)
def test_an_exception_while_taking_an_answer_is_raised_after_the_ask(monkeypatch, capfd, asks, responder, call):
    def broken(answer):
        raise RuntimeError("taken badly")

    monkeypatch.setattr(pelorin, "_answer_of", broken)
    before = support.open_fds()
    with support.elapsed() as took, pytest.raises(RuntimeError, match="taken badly"):
        CALLS[call]("web", "127.0.0.1", port=responder.udp_port, timeout=20.0)
    assert took[0] < 10.0, "the callback's failure ends the ask"
    assert support.open_fds() <= before, "the ask's sockets are closed"
    assert asks.all_freed()
    out, err = capfd.readouterr()
    assert (out, err) == ("", "")


def test_nothing_is_printed(capfd, responder):
    pelorin.find("web", "127.0.0.1", port=responder.udp_port)
    pelorin.find_all("nope", "127.0.0.1", port=responder.udp_port, timeout=0.2)
    with pytest.raises(pelorin.Refused):
        pelorin.find("web", "127.0.0.1", port=support.free_udp_port())
    with pytest.raises(pelorin.BadArgument):
        pelorin.find("", "127.0.0.1")
    assert capfd.readouterr() == ("", "")


# ---- asyncio -----------------------------------------------------------------


def test_find_async_never_blocks_the_loop(responder):
    async def main():
        ticks = 0
        stop = asyncio.Event()

        async def ticker():
            nonlocal ticks
            while not stop.is_set():
                ticks += 1
                await asyncio.sleep(0.01)

        task = asyncio.create_task(ticker())
        both = await asyncio.gather(
            pelorin.find_async("nope", "127.0.0.1", port=responder.udp_port, timeout=0.5),
            pelorin.find_all_async("web", "localhost", port=responder.udp_port, timeout=0.5),
        )
        stop.set()
        await task
        return both, ticks

    (none, answers), ticks = asyncio.run(main())
    assert none is None
    assert answers == [expected(responder, "127.0.0.1")]
    # 0.5 s of 10 ms sleeps: far more than a loop blocked for the ask would run.
    assert ticks >= 20


def test_many_asks_run_at_once_in_one_loop(responder):
    async def main():
        return await asyncio.gather(
            *(pelorin.find_async("web", "127.0.0.1", port=responder.udp_port, timeout=20.0) for _ in range(20))
        )

    with support.elapsed() as took:
        answers = asyncio.run(main())
    assert answers == [expected(responder, "127.0.0.1")] * 20
    # Each ends with its answer, long before the timeout.
    assert took[0] < 10.0


@pytest.mark.parametrize("ask", [pelorin.find_async, pelorin.find_all_async])
def test_a_cancelled_ask_leaves_nothing_behind(silent, asks, ask):
    async def main():
        loop = asyncio.get_running_loop()
        before = support.open_fds()
        task = asyncio.create_task(ask("web", "127.0.0.1", port=silent.port, timeout=30.0))
        deadline = time.monotonic() + 2
        while not silent.heard() and time.monotonic() < deadline:
            await asyncio.sleep(0.01)
        sockets = support.open_fds() - before
        assert sockets, "the ask opened its socket"
        task.cancel()
        with support.elapsed() as took:
            with pytest.raises(asyncio.CancelledError):
                await task
        assert took[0] < 5.0
        assert support.open_fds() <= before, "the ask's socket is closed"
        assert asks.all_freed()
        # No reader is left with the loop for the closed socket.
        assert not any(loop.remove_reader(fd) for fd in sockets)
        # The loop goes on as before.
        await asyncio.sleep(0.01)

    asyncio.run(main())


def test_a_timeout_around_find_async_cancels_it(silent, asks):
    async def main():
        before = support.open_fds()
        with pytest.raises(asyncio.TimeoutError):
            await asyncio.wait_for(pelorin.find_async("web", "127.0.0.1", port=silent.port, timeout=30.0), 0.2)
        return before

    with support.elapsed() as took:
        before = asyncio.run(main())
    assert took[0] < 10.0
    assert support.open_fds() <= before
    assert asks.all_freed()


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize("host", ["no-such-host.invalid", "bücher.invalid", "x" * 300])
def test_a_host_that_cannot_be_resolved_is_not_sent(call, host):
    # The asyncio calls resolve names in the loop; the outcome is the library's.
    with pytest.raises(pelorin.NotSent) as raised:
        CALLS[call]("web", host, timeout=0.2)
    assert raised.value.code == -3


@pytest.mark.parametrize("call", CALLS)
def test_a_name_is_asked_at_its_addresses(responder, call):
    # localhost beside a name that cannot be resolved: asked at 127.0.0.1
    # (with family None its IPv4 address only), with the port given with it.
    got = CALLS[call]("web", ["no-such-host.invalid", f"localhost:{responder.udp_port}"], port=9, timeout=0.5)
    answer = expected(responder, "127.0.0.1")
    assert got == (answer if call in FIRST else [answer])


def test_the_library_version_is_the_projects():
    version = pelorin.library_version()
    assert version.count(".") == 2 and all(part.isdigit() for part in version.split("."))
    expected_version = os.environ.get("PELORIN_VERSION")
    if expected_version:
        assert version == expected_version


@pytest.mark.parametrize("call", ["find", "find_all"])
def test_ctrl_c_ends_a_blocking_call(silent, call):
    code = f"import pelorin\npelorin.{call}('web', '127.0.0.1:{silent.port}', timeout=30.0)\n"
    env = {**os.environ, "PYTHONDONTWRITEBYTECODE": "1"}
    process = subprocess.Popen([sys.executable, "-c", code], env=env, stderr=subprocess.PIPE, text=True, cwd="/")
    try:
        deadline = time.monotonic() + 5
        while not silent.heard() and time.monotonic() < deadline:
            time.sleep(0.01)
        process.send_signal(signal.SIGINT)
        with support.elapsed() as took:
            _, err = process.communicate(timeout=15)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert took[0] < 10.0
    # An unhandled KeyboardInterrupt ends python3 by SIGINT, after its traceback.
    assert process.returncode == -signal.SIGINT
    assert err.strip().splitlines()[-1] == "KeyboardInterrupt"
