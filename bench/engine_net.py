#!/usr/bin/python3
"""Builds a two-host namespace network and runs engine-net-bench in it.

usage: bench/engine_net.py BUILD_DIR   (as root)
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "integration"))
import netlab  # noqa: E402


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    why = netlab.lab_unavailable()
    if why:
        sys.exit(why)
    with netlab.Lab("bn") as lab:
        sw = lab.ns("sw")
        lab.switch(sw, "br0")
        eng = lab.ns("eng")
        peer = lab.ns("peer")
        lab.cable(eng, "e1", "10.33.0.1/24", sw, "br0")
        lab.cable(peer, "p1", "10.33.0.2/24", sw, "br0")
        binary = os.path.join(build, "bench", "engine-net-bench")
        subprocess.run(["ip", "netns", "exec", eng, binary, f"/run/netns/{peer}", "10.33.0.1"],
                       check=True)


if __name__ == "__main__":
    main()
