"""Bad arguments: TypeError for the wrong type, pelorin.BadArgument (a
ValueError too) for a value out of its range; raised before anything is
sent, by every call alike. The values at the edges of each range are taken."""

from __future__ import annotations

import asyncio
import math
import pickle

import pytest

import pelorin

CALLS = {
    "find": pelorin.find,
    "find_all": pelorin.find_all,
    "find_async": lambda *a, **k: asyncio.run(pelorin.find_async(*a, **k)),
    "find_all_async": lambda *a, **k: asyncio.run(pelorin.find_all_async(*a, **k)),
}

# (word, hosts, keyword arguments, what is raised); hosts None means the
# silent socket the test listens on, so that a call that went through would
# be heard there, never broadcast.
BAD = [
    (123, None, {}, TypeError),
    (None, None, {}, TypeError),
    (["web"], None, {}, TypeError),
    ("", None, {}, pelorin.BadArgument),
    (b"", None, {}, pelorin.BadArgument),
    ("a" * 1025, None, {}, pelorin.BadArgument),
    ("é" * 512 + "a", None, {}, pelorin.BadArgument),  # 1025 bytes of UTF-8
    ("we\0b", None, {}, pelorin.BadArgument),
    (b"we\0b", None, {}, pelorin.BadArgument),
    ("\udc80", None, {}, pelorin.BadArgument),  # not encodable as UTF-8
    ("web", b"127.0.0.1", {}, TypeError),
    ("web", 7, {}, TypeError),
    ("web", ["127.0.0.1", 7], {}, TypeError),
    ("web", [""], {}, pelorin.BadArgument),
    ("web", "127.0.0.1:", {}, pelorin.BadArgument),
    ("web", "127.0.0.1:0", {}, pelorin.BadArgument),
    ("web", "127.0.0.1:65536", {}, pelorin.BadArgument),
    ("web", "127.0.0.1:http", {}, pelorin.BadArgument),
    ("web", "[::1", {}, pelorin.BadArgument),
    ("web", "[::1]9999", {}, pelorin.BadArgument),
    ("web", "[::1]:", {}, pelorin.BadArgument),
    ("web", "[]:9999", {}, pelorin.BadArgument),
    ("web", ":9999", {}, pelorin.BadArgument),
    ("web", "127.0.0.1\0", {}, pelorin.BadArgument),
    ("web", ["127.0.0.1"] * 257, {}, pelorin.BadArgument),
    ("web", None, {"port": 0}, pelorin.BadArgument),
    ("web", None, {"port": 65536}, pelorin.BadArgument),
    ("web", None, {"port": -1}, pelorin.BadArgument),
    ("web", None, {"port": "9999"}, TypeError),
    ("web", None, {"port": 9999.0}, TypeError),
    ("web", None, {"port": True}, TypeError),
    ("web", None, {"timeout": 0}, pelorin.BadArgument),
    ("web", None, {"timeout": -1.0}, pelorin.BadArgument),
    ("web", None, {"timeout": 3600.001}, pelorin.BadArgument),
    ("web", None, {"timeout": math.nan}, pelorin.BadArgument),
    ("web", None, {"timeout": math.inf}, pelorin.BadArgument),
    ("web", None, {"timeout": "1"}, TypeError),
    ("web", None, {"timeout": None}, TypeError),
    ("web", None, {"tries": 0}, pelorin.BadArgument),
    ("web", None, {"tries": 11}, pelorin.BadArgument),
    ("web", None, {"tries": 1.5}, TypeError),
    ("web", None, {"family": 5}, pelorin.BadArgument),
    ("web", None, {"family": 64}, pelorin.BadArgument),
    ("web", None, {"family": "4"}, TypeError),
    ("web", None, {"family": 4.0}, TypeError),
    ("web", None, {"interface": "a" * 16}, pelorin.BadArgument),
    ("web", None, {"interface": "eth\0"}, pelorin.BadArgument),
    ("web", None, {"interface": 3}, TypeError),
    ("web", None, {"interface": b"eth0"}, TypeError),
    ("web", None, {"source_port": -1}, pelorin.BadArgument),
    ("web", None, {"source_port": 65536}, pelorin.BadArgument),
    ("web", None, {"source_port": None}, TypeError),
]


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize("word, hosts, keywords, raised", BAD)
def test_a_bad_argument_is_raised_and_nothing_is_sent(silent, call, word, hosts, keywords, raised):
    if hosts is None:
        hosts = f"127.0.0.1:{silent.port}"
    with pytest.raises(raised) as error:
        CALLS[call](word, hosts, **keywords)
    if raised is pelorin.BadArgument:
        assert isinstance(error.value, ValueError)
        assert isinstance(error.value, pelorin.Error)
        assert error.value.code == -4
        assert str(error.value).startswith(pelorin._strerror(-4) + ": ")
    assert silent.heard() == []


# The edges of each range, taken: each call goes to the silent socket and
# returns no answer.
GOOD = [
    {"timeout": 0.001},
    {"timeout": 0.0004},  # less than a millisecond: one
    {"tries": 1},
    {"tries": 10, "timeout": 0.05},
    {"family": 4},
    {"family": 46},
    {"family": None},
    {"interface": "a" * 15},
    {"interface": None},
    {"source_port": 0},
    {"broadcast": 0},
]


@pytest.mark.parametrize("keywords", GOOD)
def test_the_edges_of_each_range_are_taken(silent, keywords):
    keywords = {"timeout": 0.05, **keywords}
    assert pelorin.find("web", f"127.0.0.1:{silent.port}", **keywords) is None
    assert len(silent.heard()) >= 1


def test_the_ports_at_both_ends_are_taken():
    # Nothing listens on port 1 or 65535 of loopback here, or it answers
    # nothing: either way no answer.
    for port in (1, 65535):
        try:
            assert pelorin.find_all("web", "127.0.0.1", port=port, timeout=0.05) == []
        except pelorin.Refused:
            pass


def test_256_hosts_are_taken(silent):
    assert pelorin.find_all("web", [f"127.0.0.1:{silent.port}"] * 256, timeout=0.05, tries=1) == []
    assert len(silent.heard()) == 256


def test_hosts_may_be_any_iterable(silent):
    hosts = (f"127.0.0.1:{silent.port}" for _ in range(3))
    assert pelorin.find_all("web", hosts, timeout=0.05, tries=1) == []
    assert len(silent.heard()) == 3


def test_arguments_are_keywords_after_the_hosts():
    with pytest.raises(TypeError):
        pelorin.find("web", "127.0.0.1", 9999)  # type: ignore[misc]


@pytest.mark.parametrize(
    "error",
    [
        pelorin.Refused(),
        pelorin.NotSent(detail="no host could be resolved"),
        pelorin.BadArgument(detail="port 0"),
        pelorin.SystemFailure(errno=13),
        pelorin.Error(-99),
    ],
    ids=repr,
)
def test_an_error_keeps_its_class_code_and_text_across_processes(error):
    # As concurrent.futures and multiprocessing hand them back: pickled.
    back = pickle.loads(pickle.dumps(error))
    assert (type(back), back.code, str(back)) == (type(error), error.code, str(error))
    assert getattr(back, "errno", None) == getattr(error, "errno", None)
