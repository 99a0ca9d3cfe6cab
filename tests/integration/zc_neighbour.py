"""Another multicast DNS program on the tool's own machine (python3-zeroconf,
as home-automation and casting tools use it): bound to every interface, its
sockets on the interfaces' own addresses, browsing another service type.

usage: zc_neighbour.py
Prints "ready" once its sockets are bound; runs until killed.
"""
from zeroconf import InterfaceChoice, IPVersion, ServiceBrowser, Zeroconf

import zc_responder


def start():
    zc = Zeroconf(interfaces=InterfaceChoice.All, ip_version=IPVersion.V4Only)
    ServiceBrowser(zc, "_ipp._tcp.local.", handlers=[lambda **kw: None])
    return zc


if __name__ == "__main__":
    zc_responder.run(start)
