"""A peer host for sock_win_test: sends hand-made datagrams on request.

usage: peer.py ADDRESS   (its address on the link; prints "ready" when listening)

A request "SOURCE PORT DEST PAYLOAD" sent to ADDRESS:6000 makes the peer send
PAYLOAD from SOURCE:PORT to DEST:5353 and then answer "done". "quit" ends it.
The test program under Wine cannot enter another namespace, so the peer does
the sending from there.
"""
import ipaddress
import socket
import sys


def main():
    link = sys.argv[1]
    ctl = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ctl.bind((link, 6000))
    print("ready", flush=True)
    while True:
        data, who = ctl.recvfrom(2048)
        parts = data.decode("ascii", "replace").split(" ", 3)
        if parts[0] == "quit":
            return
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
