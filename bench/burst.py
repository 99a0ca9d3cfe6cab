#!/usr/bin/python3
"""Bursts of device answers against the console caller and the window.

One host answers the tool's query as 2,000 distinct Wemp devices, sent with
no gap, 50 µs apart and 1 ms apart, on a namespace network. For each burst it
prints how many devices the console caller printed or the window listed, and
the kernel's drop counter and receive buffer of the tool's port-5353 sockets,
read inside the tool's namespace while it runs.

With --stock-rcvbuf the tool runs with the receive buffer of a desktop as
installed: a preloaded shim caps its SO_RCVBUF request at Debian's stock
net.core.rmem_max (212992), whatever this machine's sysctl says.

usage: bench/burst.py BUILD_DIR [--stock-rcvbuf]   (as root; about a minute)
"""
import math
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "integration"))
import netlab  # noqa: E402

COUNT = 2000
GAPS_US = [0, 50, 1000]
TOOL_ADDR = "10.34.0.1"
RESPONDER_ADDR = "10.34.0.2"
MDNS_PORT_HEX = "14E9"  # 5353, as /proc/net/udp writes it


def sent_macs():
    return {f"02:00:00:00:{i >> 8:02x}:{i & 0xff:02x}" for i in range(COUNT)}


def port_5353_drops(pid, ns_inode):
    """Sum of the drops column over the port-5353 sockets in the namespace of
    process pid, or None while pid is not (yet) in that namespace."""
    try:
        if os.stat(f"/proc/{pid}/ns/net").st_ino != ns_inode:
            return None
        with open(f"/proc/{pid}/net/udp") as f:
            lines = f.read().splitlines()[1:]
    except OSError:
        return None
    drops, sockets = 0, 0
    for line in lines:
        fields = line.split()
        if fields[1].upper().endswith(":" + MDNS_PORT_HEX):
            drops += int(fields[-1])
            sockets += 1
    return drops if sockets else None


def receive_buffers(lab, ns):
    """The rb (receive buffer, bytes) of each port-5353 socket, as ss -m shows it."""
    out = lab.run(ns, "ss", "-u", "-a", "-n", "-m", "sport = :5353", check=False).stdout
    return [int(b) for b in re.findall(r"\brb(\d+)", out)]


def listed_macs(mode, text):
    macs = set()
    for line in text.splitlines():
        cells = line.split("\t")
        if mode == "console" and len(cells) >= 2:
            macs.add(cells[1].lower())
        elif mode == "window" and cells[0] == "row" and len(cells) >= 4:
            macs.add(cells[3].lower())
    return macs


def run_one(lab, tool_ns, resp_ns, build, mode, gap_us, preload):
    burst_s = COUNT * gap_us / 1e6
    responder = lab.popen(resp_ns, netlab.PY, os.path.join(HERE, "burst_responder.py"),
                          RESPONDER_ADDR, str(COUNT), str(gap_us),
                          stdout=subprocess.PIPE, text=True)
    if responder.stdout.readline().strip() != "ready":
        raise RuntimeError("burst responder did not start")

    if mode == "console":
        seconds = math.ceil(burst_s) + 3
        cmd = [os.path.join(build, "tools", "locator-console"), str(seconds)]
    else:
        # Long enough for the slowest drain measured to settle.
        seconds = math.ceil(burst_s) + 8
        cmd = ["env", "QT_QPA_PLATFORM=offscreen", f"LOCATOR_PROBE_SECONDS={seconds}",
               os.path.join(build, "tests", "ui", "wemp-locator-rows")]
    if preload:
        cmd = ["env", f"LD_PRELOAD={preload}"] + cmd
    ns_inode = os.stat(f"/run/netns/{tool_ns}").st_ino
    with tempfile.TemporaryFile("w+") as out:
        # A file, not a pipe: a full pipe would slow the tool's drain.
        tool = lab.popen(tool_ns, *cmd, stdout=out, stderr=subprocess.DEVNULL)
        drops, buffers, burst_line = None, [], ""
        deadline = time.monotonic() + seconds + 20
        while tool.poll() is None and time.monotonic() < deadline:
            d = port_5353_drops(tool.pid, ns_inode)
            if d is not None:
                drops = d
                # Read once the burst is out: the sockets are set up by then.
                if burst_line and not buffers:
                    buffers = receive_buffers(lab, tool_ns)
            if not burst_line and select.select([responder.stdout], [], [], 0.02)[0]:
                burst_line = responder.stdout.readline().strip()
            elif burst_line:
                time.sleep(0.02)
        if tool.poll() is None:
            tool.kill()
        tool.wait()
        try:
            responder.wait(timeout=5)
        except subprocess.TimeoutExpired:  # the query never came: nothing sent
            responder.kill()
            responder.wait()
        if not burst_line:
            burst_line = responder.stdout.readline().strip()
        out.seek(0)
        listed = len(listed_macs(mode, out.read()) & sent_macs())
    m = re.match(r"sent (\d+) span_us (\d+) max_gap_us (\d+)", burst_line)
    sent, span_us, max_gap_us = (int(x) for x in m.groups()) if m else (0, 0, 0)
    return dict(mode=mode, gap=gap_us, sent=sent, listed=listed, drops=drops,
                rcvbuf=buffers, span_us=span_us, max_gap_us=max_gap_us)


def gap_text(gap_us):
    return "no gap" if gap_us == 0 else f"{gap_us} µs" if gap_us < 1000 else f"{gap_us // 1000} ms"


def main():
    args = sys.argv[1:]
    stock = "--stock-rcvbuf" in args
    args = [a for a in args if a != "--stock-rcvbuf"]
    if len(args) != 1:
        sys.exit(__doc__)
    build = args[0]
    preload = os.path.abspath(os.path.join(build, "bench", "librcvbuf_cap.so")) if stock else None
    if preload and not os.access(preload, os.R_OK):
        sys.exit(f"{preload} is missing: build it first")
    why = netlab.lab_unavailable()
    if why:
        sys.exit(why)
    for prog in ("tools/locator-console", "tests/ui/wemp-locator-rows"):
        if not os.access(os.path.join(build, prog), os.X_OK):
            sys.exit(f"{os.path.join(build, prog)} is missing: build it first")

    # A terminated run still removes its namespaces (the with block's exit).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    print("uptime:", subprocess.run(["uptime"], stdout=subprocess.PIPE, text=True).stdout.strip())
    results = []
    with netlab.Lab("bu") as lab:
        _, (tool_ns, resp_ns) = lab.one_network("br0", ("tool", "e1", TOOL_ADDR + "/24"),
                                                ("resp", "r1", RESPONDER_ADDR + "/24"))
        rmem_max = lab.run(tool_ns, "sysctl", "-n", "net.core.rmem_max").stdout.strip()
        for mode in ("console", "window"):
            for gap_us in GAPS_US:
                results.append(run_one(lab, tool_ns, resp_ns, build, mode, gap_us, preload))

    print(f"{'mode':8} {'gap':>7} {'sent':>5} {'listed':>6} {'listed/sent':>11} "
          f"{'kernel drops':>12} {'unaccounted':>11} {'rcvbuf (ss rb)':>14} {'burst span':>10} {'max gap':>8}")
    for r in results:
        share = f"{100 * r['listed'] / r['sent']:.1f} %" if r["sent"] else "-"
        drops = "?" if r["drops"] is None else r["drops"]
        lost = "?" if r["drops"] is None else r["sent"] - r["listed"] - r["drops"]
        rcvbuf = ",".join(str(b) for b in r["rcvbuf"]) or "?"
        span = f"{r['span_us'] / 1000:.1f} ms"
        max_gap = f"{r['max_gap_us']} µs"
        print(f"{r['mode']:8} {gap_text(r['gap']):>7} {r['sent']:>5} {r['listed']:>6} "
              f"{share:>11} {drops:>12} {lost:>11} {rcvbuf:>14} {span:>10} {max_gap:>8}")
    print(f"net.core.rmem_max {rmem_max}" + (", SO_RCVBUF requests capped at 212992" if stock else "")
          + "; unaccounted = sent - listed - kernel drops "
          "(lost after the socket: decoding, ring or drain)")
    print("uptime:", subprocess.run(["uptime"], stdout=subprocess.PIPE, text=True).stdout.strip())


if __name__ == "__main__":
    main()
