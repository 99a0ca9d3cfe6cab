"""Another multicast DNS program on the tool's own machine (python3-zeroconf,
as home-automation and casting tools use it): bound to every interface, its
sockets on the interfaces' own addresses, browsing another service type.

usage: zc_neighbour.py
Prints "ready" once its sockets are bound; runs until killed.
"""
import signal

from zeroconf import InterfaceChoice, IPVersion, ServiceBrowser, Zeroconf


def main():
    zc = Zeroconf(interfaces=InterfaceChoice.All, ip_version=IPVersion.V4Only)
    ServiceBrowser(zc, "_ipp._tcp.local.", handlers=[lambda **kw: None])
    print("ready", flush=True)
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    zc.close()


if __name__ == "__main__":
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    main()
