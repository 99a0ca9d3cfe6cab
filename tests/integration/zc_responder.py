"""A real multicast DNS responder (python3-zeroconf) offering web services:
one, or several on one host, which it answers in one datagram.

usage: zc_responder.py ADDRESS INSTANCE HOSTNAME [INSTANCE...]
Prints "ready" once the service is registered; runs until killed.
"""
import signal
import socket
import sys

from zeroconf import IPVersion, ServiceInfo, Zeroconf


def main():
    address, instance, host = sys.argv[1:4]
    zc = Zeroconf(interfaces=[address], ip_version=IPVersion.V4Only)
    for name in [instance] + sys.argv[4:]:
        info = ServiceInfo("_http._tcp.local.", f"{name}._http._tcp.local.",
                           addresses=[socket.inet_aton(address)], port=80,
                           properties={"path": "/"}, server=f"{host}.local.")
        zc.register_service(info)
    print("ready", flush=True)
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    zc.close()


if __name__ == "__main__":
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    main()
