"""A sender that misbehaves on purpose, for the hostile-network tests.

usage: hostile_sender.py ADDRESS MODE
  MODE flood       device answers to the group from 5353, as fast as it can,
                   cycling through FLOOD_DEVICES devices, from the start on
  MODE garbage     malformed datagrams to the group, as fast as it can
  MODE storm       our own query to the group, as fast as it can
  MODE selfloop    an 18-byte question whose name points at itself (cannot be
                   decoded), to the group, as fast as it can
  MODE repeat      answers each query ECHOES times, by unicast
  MODE oversize    answers each query with answers over 1500 bytes (on a
                   link with a 9000-byte MTU: whole frames and IP fragments),
                   then a good answer
Prints "ready" once listening; runs until killed.
"""
import socket
import struct
import sys

import mdns_wire

GROUP = mdns_wire.GROUP
FLOOD_DEVICES = 8
ECHOES = 100
OVERSIZE = (1501, 3000, 8972, 20000)


def instance(n):
    return f"Wemp Flood Unit{n} (00:11:22:33:55:{n:02x})"


def query():
    return (struct.pack(">HHHHHH", 0, 0, 1, 0, 0, 0) + mdns_wire.name(mdns_wire.SERVICE)
            + struct.pack(">HH", 12, 0x8001))


def self_loop():
    return (struct.pack(">HHHHHH", 0, 0, 1, 0, 0, 0)  # one question
            + mdns_wire.pointer(12)                   # its name: a pointer to itself
            + struct.pack(">HH", 12, 1))              # PTR, IN


def main():
    address, mode = sys.argv[1], sys.argv[2]
    s = mdns_wire.responder_socket(address)
    # Leave fragmentation to the kernel, whatever path MTU discovery thinks.
    s.setsockopt(socket.IPPROTO_IP, 10, 0)  # IP_MTU_DISCOVER = IP_PMTUDISC_DONT
    print("ready", flush=True)

    if mode in ("flood", "garbage", "storm", "selfloop"):
        if mode == "flood":
            datagrams = [mdns_wire.device_response(instance(n), address)
                         for n in range(FLOOD_DEVICES)]
        elif mode == "garbage":
            datagrams = list(mdns_wire.hostile_datagrams(address))[:4]
        elif mode == "selfloop":
            datagrams = [self_loop()]
        else:
            datagrams = [query()]
        i = 0
        while True:
            try:
                s.sendto(datagrams[i % len(datagrams)], (GROUP, 5353))
            except OSError:
                pass  # a full send buffer; go on
            i += 1

    while True:
        data, peer = s.recvfrom(2048)
        if not mdns_wire.is_http_query(data):
            continue
        try:
            if mode == "repeat":
                for n in range(ECHOES):
                    s.sendto(mdns_wire.device_response(instance(n % 256), address), peer)
            elif mode == "oversize":
                good = mdns_wire.device_response("Wemp Big Door (00:11:22:33:66:01)", address)
                # 8972 bytes fill a 9000-byte frame; 20000 bytes go in fragments.
                for size in OVERSIZE:
                    s.sendto(good + b"\x00" * (size - len(good)), (GROUP, 5353))
                s.sendto(mdns_wire.device_response("Wemp Small Door (00:11:22:33:66:02)",
                                                   address), (GROUP, 5353))
        except OSError:
            pass


if __name__ == "__main__":
    main()
