#!/usr/bin/python3
"""Writes the answers of python3-zeroconf devices that the codec tests, the
fuzz corpus and the codec benchmark use, byte for byte as zeroconf builds them
(its own registry, query handler and encoder, with its name compression); no
socket is opened.

usage: tests/codec/zeroconf_fixtures.py [DIR]   (default: tests/fuzz/corpus)

Answers to the engine's PTR query put the PTR record in the answer section and
SRV, TXT and the addresses in the additional section; announcements put every
record in the answer section. Responders that add NSEC records (RFC 6762 6.1)
add one for the instance (TXT, SRV) and one for the host (A, AAAA).
"""
import os
import socket
import sys

if os.environ.get("PYTHONHASHSEED") != "0":
    # zeroconf keeps additionals in a set: a fixed hash seed fixes their order.
    os.environ["PYTHONHASHSEED"] = "0"
    os.execv(sys.executable, [sys.executable] + sys.argv)

from zeroconf import DNSIncoming, DNSOutgoing, ServiceInfo  # noqa: E402
from zeroconf._cache import DNSCache  # noqa: E402
from zeroconf._core import Zeroconf  # noqa: E402
from zeroconf._handlers import (QueryHandler, construct_nsec_record,  # noqa: E402
                                construct_outgoing_multicast_answers)
from zeroconf._history import QuestionHistory  # noqa: E402
from zeroconf._services.registry import ServiceRegistry  # noqa: E402
import zeroconf._protocol.outgoing  # noqa: E402

# A datagram of up to 1,500 bytes (an Ethernet frame's payload), not zeroconf's
# usual 1,460, so that the largest shape comes out whole.
zeroconf._protocol.outgoing._MAX_MSG_TYPICAL = 1500

SERVICE = "_http._tcp.local."
# A PTR question for _http._tcp.local asking for a unicast response, so that
# zeroconf puts its answer among those it sends at once.
QUERY = bytes.fromhex("0000 0000 0001 0000 0000 0000"
                      "055f68747470 045f746370 056c6f63616c 00 000c 8001")
TYPE_A, TYPE_TXT, TYPE_AAAA, TYPE_SRV = 1, 16, 28, 33


def txt_of(total):
    """TXT properties whose wire form takes exactly total bytes."""
    props, left, n = {}, total, 0
    while left:
        size = min(left, 255)
        if left - size == 1:  # a lone length byte cannot carry a key
            size -= 1
        key = b"k%d=" % n
        props[key[:-1]] = b"v" * (size - 1 - len(key))
        left -= size
        n += 1
    return props


def device(instance, host, ipv6=0, txt=None):
    addresses = [socket.inet_aton("10.0.0.42")]
    addresses += [socket.inet_pton(socket.AF_INET6, "fe80::211:22ff:fe33:%x" % (0x4400 + i))
                  for i in range(ipv6)]
    props = txt if txt is not None else {"path": "/"}
    return ServiceInfo(SERVICE, f"{instance}.{SERVICE}", addresses=addresses, port=80,
                       properties=props, server=f"{host}.local.")


def answer(info, nsec=False):
    """zeroconf's answer to the engine's query, as one datagram."""
    registry = ServiceRegistry()
    registry.async_add(info)
    handler = QueryHandler(registry, DNSCache(), QuestionHistory())
    answers = handler.async_response([DNSIncoming(QUERY)], False)
    out = construct_outgoing_multicast_answers(answers.mcast_now)
    if nsec:
        out.add_additional_answer(construct_nsec_record(info.name, [TYPE_TXT, TYPE_SRV], 0))
        out.add_additional_answer(construct_nsec_record(info.server, [TYPE_A, TYPE_AAAA], 0))
    return one_packet(out)


def announcement(info, nsec=False):
    """zeroconf's announcement of a registered service: every record an answer."""
    out = DNSOutgoing(0x8400)
    Zeroconf._add_broadcast_answer(None, out, info, None)
    if nsec:
        out.add_answer_at_time(construct_nsec_record(info.name, [TYPE_TXT, TYPE_SRV], 0), 0)
        out.add_answer_at_time(construct_nsec_record(info.server, [TYPE_A, TYPE_AAAA], 0), 0)
    return one_packet(out)


def one_packet(out):
    packets = out.packets()
    assert len(packets) == 1, [len(p) for p in packets]
    return packets[0]


# (file, datagram, its size as the issues and benchmarks quote it)
LONGEST_INSTANCE = "Wemp Sensor " + "N" * 31 + " (00:11:22:33:44:55)"  # 63 bytes
LONGEST_HOST = "h" * 63
FIXTURES = [
    # A typical device: IPv4 and one IPv6 address, a few TXT properties.
    ("zeroconf-answer-aaaa",
     answer(device("Wemp Sensor Hall (00:11:22:33:44:02)", "wemp-334402", ipv6=1,
                   txt={"path": "/", "model": "WLT-200", "fw": "2.0.1",
                        "mac": "00:11:22:33:44:02", "vendor": "Wemp", "serial": "WLT200-33440200",
                        "location": "Hall East, 2nd floor, R04"})),
     289),
    ("zeroconf-announcement-txt",
     announcement(device("Wemp Panel Lobby Display (00:11:22:33:44:01)", "wemp-334401",
                         txt={"path": "/", "model": "WLT-100", "fw": "2.0.1",
                              "vendor": "W" * 41})),
     226),
    # Answers that a store sized for 1,500 bytes could not hold.
    ("zeroconf-answer-txt1000-aaaa3",
     answer(device("Wemp Sensor Warehouse East (00:11:22:33:44:03)", "wemp-sensor-east-334403",
                   ipv6=3, txt=txt_of(1000))),
     1245),
    ("zeroconf-answer-txt900-aaaa8",
     answer(device("Wemp Sensor Warehouse North Gate (00:11:22:33:44:04)",
                   "wemp-sensor-warehouse-north-gate-334404", ipv6=8, txt=txt_of(900))),
     1307),
    ("nsec-answer-txt400-aaaa6",
     answer(device("Wemp Sensor Lab 001 (00:11:22:33:44:05)", "wemp-sensor-hall-west2-334405",
                   ipv6=6, txt=txt_of(400)), nsec=True),
     773),
    ("nsec-answer-txt400-aaaa4",
     answer(device("Wemp Sensor Lab 001 (00:11:22:33:44:05)", "wemp-sensor-hall-west2-334405",
                   ipv6=4, txt=txt_of(400)), nsec=True),
     717),
    # The largest shape: longest labels, 1,000 bytes of TXT, A, eight AAAA, two NSEC.
    ("largest-answer",
     answer(device(LONGEST_INSTANCE, LONGEST_HOST, ipv6=8, txt=txt_of(1000)), nsec=True), 1487),
    ("largest-announcement",
     announcement(device(LONGEST_INSTANCE, LONGEST_HOST, ipv6=8, txt=txt_of(1000)), nsec=True),
     1487),
]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "fuzz", "corpus")
    for name, datagram, size in FIXTURES:
        assert len(datagram) == size, (name, len(datagram), size)
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(datagram)
        print(f"{name}: {len(datagram)} bytes")


if __name__ == "__main__":
    main()
