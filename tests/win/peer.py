"""A peer host for sock_win_test: sends and hears datagrams on request.

usage: peer.py ADDRESS   (its address on the link; prints "ready" when listening)

Requests, sent to ADDRESS:6000, each answered to its sender:
  "SOURCE PORT DEST PAYLOAD"  send PAYLOAD from SOURCE:PORT to DEST:5353; "done"
  "listen"                    start taking the group's datagrams on port 5353; "done"
  "heard"                     what came to the group since, within half a second:
                              one line "SOURCE PORT HEXBYTES" per datagram
  "quit"                      end
The test program under Wine cannot enter another namespace, so the peer does
the sending from there.
"""
import ipaddress
import select
import socket
import struct
import sys


def group_listener(link):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("224.0.0.251", 5353))  # only what is sent to the group
    mreq = struct.pack("4s4s", socket.inet_aton("224.0.0.251"), socket.inet_aton(link))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
    return s


def drain(s, seconds):
    lines = []
    while select.select([s], [], [], seconds)[0]:
        data, (addr, port) = s.recvfrom(2048)
        lines.append(f"{addr} {port} {data.hex()}")
    return "\n".join(lines)


def main():
    link = sys.argv[1]
    ctl = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ctl.bind((link, 6000))
    print("ready", flush=True)
    listener = None
    while True:
        data, who = ctl.recvfrom(2048)
        parts = data.decode("ascii", "replace").split(" ", 3)
        if parts[0] == "quit":
            return
        if parts[0] == "listen":
            listener = listener or group_listener(link)
            drain(listener, 0)
            ctl.sendto(b"done", who)
            continue
        if parts[0] == "heard":
            ctl.sendto(drain(listener, 0.5).encode("ascii") if listener else b"", who)
            continue
        if len(parts) != 4:
            ctl.sendto(b"bad request", who)
            continue
        source, port, dest, payload = parts[0], int(parts[1]), parts[2], parts[3]
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            if ipaddress.ip_address(dest).is_multicast:
                s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(link))
            s.bind((source, port))
            s.sendto(payload.encode("ascii"), (dest, 5353))
        finally:
            s.close()
        ctl.sendto(b"done", who)


if __name__ == "__main__":
    main()
