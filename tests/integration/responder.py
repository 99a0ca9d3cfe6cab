"""A hand-made responder: waits for our query and answers it.

usage: responder.py ADDRESS MODE [INSTANCE]
  MODE unicast    answer by unicast to the querier, from port 5353
  MODE multicast  answer to 224.0.0.251:5353
  MODE wrongport  answer to the group, but from another port than 5353
  MODE hostile    send the malformed datagrams of mdns_wire.hostile_datagrams
  MODE foreign    (a host outside the engine's subnets) answer INSTANCE by multicast,
                  and a second device, INSTANCE2, by unicast (which must be dropped)
Prints "ready" once listening; answers every query until killed.
"""
import socket
import sys

import mdns_wire

GROUP = mdns_wire.GROUP


def main():
    address, mode = sys.argv[1], sys.argv[2]
    instances = sys.argv[3:]
    s = mdns_wire.responder_socket(address)
    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other.bind((address, 40000))
    other.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(address))
    print("ready", flush=True)
    while True:
        data, peer = s.recvfrom(2048)
        if mdns_wire.is_http_query(data):
            try:
                answer(mode, address, instances, s, other, peer)
            except OSError:
                pass  # a host without a route to the querier, say; answer the next query


def answer(mode, address, instances, s, other, peer):
    if mode == "unicast":
        s.sendto(mdns_wire.device_response(instances[0], address), peer)
    elif mode == "multicast":
        s.sendto(mdns_wire.device_response(instances[0], address), (GROUP, 5353))
    elif mode == "wrongport":
        other.sendto(mdns_wire.device_response(instances[0], address), (GROUP, 5353))
    elif mode == "foreign":
        s.sendto(mdns_wire.device_response(instances[0], address), (GROUP, 5353))
        s.sendto(mdns_wire.device_response(instances[1], address), peer)
    elif mode == "hostile":
        for d in mdns_wire.hostile_datagrams(address):
            try:
                s.sendto(d, (GROUP, 5353))
            except OSError:
                pass  # over-long datagrams need the fragment path; fine either way


if __name__ == "__main__":
    main()
