"""Throw-away test networks made of network namespaces.

A Lab owns every namespace it creates and removes them all on close, also
when the test fails. Nothing here touches the machine's own namespace except
to create and delete namespaces: every address lives inside the lab.
"""
import contextlib
import os
import shutil
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PY = "/usr/bin/python3"  # Debian's, which has python3-zeroconf


class CommandFailed(subprocess.CalledProcessError):
    """A failed command, shown with what it wrote to its standard error."""

    def __str__(self):
        return (f"{' '.join(self.cmd)}: exit status {self.returncode}: "
                f"{(self.stderr or '').strip()}")


def sh(*args, check=True, **kw):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, **kw)
    if check and result.returncode != 0:
        raise CommandFailed(result.returncode, args, result.stdout, result.stderr)
    return result


# Bound of every wait for something the test can see happen: generous, so that
# only a thing that does not happen fails, not a slow machine.
WAIT_SECONDS = 30


def wait_until(what, ready, seconds=WAIT_SECONDS):
    """Polls ready() until it returns something true, and returns that; raises
    after `seconds` with what did not happen."""
    until = time.monotonic() + seconds
    while True:
        got = ready()
        if got:
            return got
        if time.monotonic() > until:
            raise AssertionError(f"{what}: not after {seconds} s")
        time.sleep(0.02)


def gone(pid):
    """True once process pid has ended (a zombie, or reaped)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rpartition(")")[2].split()[0]
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return True
    return state in ("Z", "X")


def wait_gone(pid, seconds=WAIT_SECONDS):
    """Waits until a process that is not our child (so cannot be waited
    for) has ended: a signal is only a request."""
    wait_until(f"process {pid} to end", lambda: gone(pid), seconds)


def lab_unavailable():
    """Why this machine cannot host a lab, or None."""
    if os.geteuid() != 0:
        return "needs root to create network namespaces"
    if not shutil.which("ip"):
        return "needs iproute2"
    return None


PARTIAL_NOTE = ("a full run needs root and every tool (sudo scripts/test); "
                "LOCATOR_PARTIAL_TESTS=1 allows a partial run")


def partial_run():
    """True when the caller asked for a partial run, where skipping passes."""
    return os.environ.get("LOCATOR_PARTIAL_TESTS") == "1"


class Lab:
    def __init__(self, tag):
        self.prefix = f"{tag}{os.getpid() % 100000}-"
        self.namespaces = []
        self.processes = []
        self._links = 0

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def ns(self, short):
        name = self.prefix + short
        sh("ip", "netns", "add", name)
        self.namespaces.append(name)
        self.run(name, "ip", "link", "set", "lo", "up")
        return name

    def run(self, ns, *cmd, check=True):
        return sh("ip", "netns", "exec", ns, *cmd, check=check)

    def popen(self, ns, *cmd, **kw):
        p = subprocess.Popen(("ip", "netns", "exec", ns) + cmd, **kw)
        self.processes.append(p)
        return p

    def switch(self, ns, bridge):
        """A bridge inside namespace ns."""
        self.run(ns, "ip", "link", "add", bridge, "type", "bridge")
        self.run(ns, "ip", "link", "set", bridge, "up")

    def cable(self, host_ns, ifname, address, switch_ns, bridge):
        """A veth from host_ns (named ifname, with address a.b.c.d/len) to a bridge.
        Both ends are made inside the lab's namespaces, never in the machine's own."""
        self._links += 1
        peer = f"p{self._links}"
        sh("ip", "-n", host_ns, "link", "add", ifname, "type", "veth",
           "peer", "name", peer, "netns", switch_ns)
        self.run(switch_ns, "ip", "link", "set", peer, "master", bridge, "up")
        if address:
            self.run(host_ns, "ip", "addr", "add", address, "dev", ifname)
        self.run(host_ns, "ip", "link", "set", ifname, "up")
        self.wait_ready(host_ns, ifname)
        self.wait_ready(switch_ns, peer)

    def link_ready(self, ns, ifname):
        out = sh("ip", "-n", ns, "-o", "-d", "link", "show", "dev", ifname).stdout
        return (",LOWER_UP" in out and " state UP " in out
                and ("bridge_slave" not in out or "bridge_slave state forwarding" in out))

    def wait_ready(self, ns, ifname):
        """Waits until ifname carries traffic: operational state UP, which the
        kernel sets some time after the link is set up (what is sent before
        may be dropped), and forwarding when it is a bridge port."""
        wait_until(f"{ifname} in {ns} ready", lambda: self.link_ready(ns, ifname))

    def one_network(self, bridge, *hosts):
        """A switch with one bridge and a host per (short name, interface,
        address/len) on it: (switch, [host namespaces])."""
        sw = self.ns("sw")
        self.switch(sw, bridge)
        made = []
        for short, ifname, cidr in hosts:
            made.append(self.ns(short))
            self.cable(made[-1], ifname, cidr, sw, bridge)
        return sw, made

    def two_networks(self, host, cidr1, cidr2):
        """A switch with bridges br1 and br2 and a host on both (e1 with cidr1
        on br1, e2 with cidr2 on br2): (switch, host) namespaces."""
        sw = self.ns("sw")
        self.switch(sw, "br1")
        self.switch(sw, "br2")
        host_ns = self.ns(host)
        self.cable(host_ns, "e1", cidr1, sw, "br1")
        self.cable(host_ns, "e2", cidr2, sw, "br2")
        return sw, host_ns

    def start_responders(self, switch_ns, hosts):
        """Starts one host per entry (short name, bridge, address/len, script,
        *args), each running a responder script of this folder; returns when
        every one has said it is ready, with a dict of short name to namespace."""
        made, waiting = {}, []
        for short, bridge, cidr, script, *args in hosts:
            ns = made[short] = self.ns(short)
            self.cable(ns, "eth0", cidr, switch_ns, bridge)
            p = self.popen(ns, PY, os.path.join(HERE, script), *args, cwd=HERE,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            waiting.append((short, p))
        for short, p in waiting:
            if p.stdout.readline().strip() != "ready":
                raise RuntimeError(f"responder {short} did not start")
        return made

    @contextlib.contextmanager
    def _ready_process(self, ns, what, *cmd):
        """A program in ns that prints "ready" once it is set up, running
        until the block ends."""
        p = self.popen(ns, *cmd, cwd=HERE, stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, text=True)
        try:
            if p.stdout.readline().strip() != "ready":
                raise RuntimeError(f"{what} did not start")
            yield
        finally:
            p.terminate()
            p.wait()

    def port_held(self, ns, port=5353):
        """Another program in ns holding the UDP port, without address reuse."""
        return self._ready_process(ns, "port holder", PY, "-c",
                                   "import socket,time\n"
                                   "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                                   f"s.bind(('0.0.0.0',{port}))\n"
                                   "print('ready',flush=True)\n"
                                   "time.sleep(60)\n")

    def mdns_neighbour(self, ns):
        """Another multicast DNS program in ns (zc_neighbour.py)."""
        return self._ready_process(ns, "the zeroconf neighbour", PY,
                                   os.path.join(HERE, "zc_neighbour.py"))

    def close(self):
        for p in self.processes:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        for name in reversed(self.namespaces):
            pids = sh("ip", "netns", "pids", name, check=False).stdout.split()
            for pid in pids:
                sh("kill", "-9", pid, check=False)
            for pid in pids:
                try:
                    wait_gone(pid)
                except AssertionError:
                    pass  # removed all the same; the namespace goes with its last process
            sh("ip", "netns", "del", name, check=False)
        self.namespaces = []


def main(doc, args):
    """Runs the tests of the calling script. When the machine cannot host a lab
    it fails, or exits 77 (skipped) in a partial run; so does a run in which a
    test skipped. The usage text when the program to test is missing."""
    why = lab_unavailable()
    if why:
        if partial_run():
            print("skipped:", why)
            sys.exit(77)
        sys.exit(f"FAILED, nothing tested: {why}; {PARTIAL_NOTE}")
    if not args:
        sys.exit(doc)
    result = unittest.main(argv=[sys.argv[0]], exit=False, verbosity=2).result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped and not partial_run():
        sys.exit(f"FAILED: {len(result.skipped)} test(s) skipped; {PARTIAL_NOTE}")


class LabTest(unittest.TestCase):
    """A test class whose lab is built once by build(lab) and removed at the end,
    also when building it fails."""
    tag = "lab"

    @classmethod
    def setUpClass(cls):
        cls.lab = Lab(cls.tag)
        try:
            cls.build(cls.lab)
        except BaseException:
            cls.lab.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.lab.close()


def full_pipe():
    """A pipe whose buffer is already full: (read end, write end). It is filled
    through a description of its own, so that the write end stays blocking,
    as a program's inherited output is."""
    r, w = os.pipe()
    filler = os.open(f"/proc/self/fd/{w}", os.O_WRONLY | os.O_NONBLOCK)
    for size in (4096, 1):
        try:
            while True:
                os.write(filler, b"x" * size)
        except BlockingIOError:
            pass
    os.close(filler)
    return r, w
