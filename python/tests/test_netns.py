"""Broadcasts, inside network namespaces only: an asker with two links, each
to its own subnet with the real pelorin on it, a far host whose fake
responder announces its own loopback address, and a namespace with loopback
only. The namespaces are made here and deleted on every path."""

from __future__ import annotations

import asyncio
import re
import subprocess
import time
from collections.abc import Iterator

import pytest

import pelorin
import support

pytestmark = pytest.mark.skipif(support.can_use_netns() is not None, reason=support.can_use_netns() or "")

#   asker e1 198.18.1.2/24 <-> r1 eth0 198.18.1.1/24  (pelorin)
#   asker e2 198.18.2.2/24 <-> r2 eth0 198.18.2.1/24  (pelorin)
#   asker e3 198.18.5.2/24 <-> far eth0 198.18.5.1/24 (announces 127.0.0.1:8080)


class Network:
    def __init__(self, namespaces: support.Namespaces) -> None:
        self.asker = namespaces.add("asker")
        self.services: list[int] = []
        self.responders: list[support.Responder] = []
        self.listeners = []
        self.fakes: list[support.FakeResponder] = []
        links = []
        for i in (1, 2):
            r = namespaces.add(f"r{i}")
            self.link(f"e{i}", f"198.18.{i}.2/24", r, f"198.18.{i}.1/24")
            links.append(r)
        self.far = namespaces.add("far")
        self.link("e3", "198.18.5.2/24", self.far, "198.18.5.1/24")
        # The limited broadcast leaves by the default route: toward r1.
        support.sh("ip", "-n", self.asker, "route", "add", "default", "dev", "e1")
        for netns in [self.asker, *links]:
            wait_for_ipv6(netns)
        for r in links:
            listener = support.in_netns(r, support.tcp_listener)
            self.listeners.append(listener)
            self.services.append(listener.getsockname()[1])
            self.responders.append(support.Responder(9999, self.services[-1], netns=r))
        self.fakes.append(
            support.in_netns(
                self.far, lambda: support.FakeResponder([b"SERVER_IP:127.0.0.1:8080"], "0.0.0.0", 9999)
            )
        )

    def link(self, name: str, address: str, peer: str, peer_address: str) -> None:
        support.sh("ip", "-n", self.asker, "link", "add", name, "type", "veth", "peer", "name", "eth0", "netns", peer)
        support.sh("ip", "-n", self.asker, "addr", "add", address, "brd", "+", "dev", name)
        support.sh("ip", "-n", peer, "addr", "add", peer_address, "brd", "+", "dev", "eth0")
        support.sh("ip", "-n", self.asker, "link", "set", name, "up")
        support.sh("ip", "-n", peer, "link", "set", "eth0", "up")

    def close(self) -> None:
        for responder in self.responders:
            responder.stop()
        for fake in self.fakes:
            fake.close()
        for listener in self.listeners:
            listener.close()

    def expected(self, i: int) -> pelorin.Answer:
        address = f"198.18.{i + 1}.1"
        return pelorin.Answer(address, self.services[i], address, 9999, on_subnet=True, usable=True, over_ipv6=False)


def wait_for_ipv6(netns: str) -> None:
    """Waits until each interface of `netns` but loopback has a link-local address that is no longer tentative."""
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        links = subprocess.run(
            ["ip", "-n", netns, "-o", "link", "show"], capture_output=True, text=True
        ).stdout
        names = [m.split("@")[0] for m in re.findall(r"^\d+: ([^:]+):", links, re.M) if m != "lo"]
        ready = True
        for name in names:
            shown = subprocess.run(
                ["ip", "-n", netns, "-6", "addr", "show", "dev", name, "scope", "link"], capture_output=True, text=True
            ).stdout
            ready = ready and "inet6" in shown and "tentative" not in shown
        if ready:
            return
        time.sleep(0.1)
    raise AssertionError(f"no usable link-local address on every interface of {netns}")


@pytest.fixture(scope="module")
def network() -> Iterator[Network]:
    namespaces = support.Namespaces()
    try:
        net = None
        try:
            net = Network(namespaces)
            yield net
        finally:
            if net is not None:
                net.close()
    finally:
        namespaces.close()


def run(coroutine_function, *args, **kwargs):
    return asyncio.run(coroutine_function(*args, **kwargs))


def by_address(answers: list[pelorin.Answer]) -> list[pelorin.Answer]:
    return sorted(answers, key=lambda a: a.address)


@pytest.mark.parametrize("asynchronous", [False, True], ids=["find_all", "find_all_async"])
def test_find_all_lists_every_responder_once(network, asynchronous):
    def ask():
        if asynchronous:
            return run(pelorin.find_all_async, "web", family=4, timeout=1.0)
        return pelorin.find_all("web", family=4, timeout=1.0)

    answers = support.in_netns(network.asker, ask)
    # r1 hears the question twice on each try (255.255.255.255 and
    # 198.18.1.255) and answers each: told once.
    assert by_address([a for a in answers if a.usable]) == [network.expected(0), network.expected(1)]
    # The far host's loopback is listed, flagged unusable.
    far = [a for a in answers if not a.usable]
    assert far == [
        pelorin.Answer("127.0.0.1", 8080, "198.18.5.1", 9999, on_subnet=False, usable=False, over_ipv6=False)
    ]


@pytest.mark.parametrize("asynchronous", [False, True], ids=["find", "find_async"])
@pytest.mark.parametrize("link", [1, 2])
def test_find_on_one_interface_asks_its_link(network, asynchronous, link):
    def ask():
        if asynchronous:
            return run(pelorin.find_async, "web", interface=f"e{link}", timeout=20.0)
        return pelorin.find("web", interface=f"e{link}", timeout=20.0)

    with support.elapsed() as took:
        answer = support.in_netns(network.asker, ask)
    assert answer == network.expected(link - 1)
    assert took[0] < 10.0


@pytest.mark.parametrize("asynchronous", [False, True], ids=["find", "find_async"])
def test_find_passes_a_foreign_loopback_over(network, asynchronous):
    def ask():
        if asynchronous:
            return run(pelorin.find_async, "web", "198.18.5.1", timeout=0.5)
        return pelorin.find("web", "198.18.5.1", timeout=0.5)

    assert support.in_netns(network.asker, ask) is None


def test_ipv6_reaches_every_responder_from_its_link_local_address(network):
    answers = support.in_netns(network.asker, lambda: pelorin.find_all("web", family=6, timeout=1.0))
    answers = by_address([a for a in answers if a.usable])
    assert [(a.address, a.port, a.responder_port, a.over_ipv6) for a in answers] == [
        ("198.18.1.1", network.services[0], 9999, True),
        ("198.18.2.1", network.services[1], 9999, True),
    ]
    for i, answer in enumerate(answers):
        assert re.fullmatch(rf"fe80::[0-9a-f:]+%e{i + 1}", answer.responder), answer.responder


@pytest.mark.parametrize("asynchronous", [False, True], ids=["find", "find_async"])
def test_nowhere_to_broadcast_is_not_sent(network, asynchronous):
    lone = support.Namespaces()
    try:
        alone = lone.add("lone")
        for netns, interface in ((alone, None), (network.asker, "nosuch0")):

            def ask():
                if asynchronous:
                    return run(pelorin.find_async, "web", interface=interface)
                return pelorin.find("web", interface=interface)

            with pytest.raises(pelorin.NotSent) as raised:
                support.in_netns(netns, ask)
            assert raised.value.code == -3
    finally:
        lone.close()
