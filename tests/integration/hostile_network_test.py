"""The engine among hostile and misbehaving senders.

The console caller runs in one host with two interfaces on two bridges; a
quiet, well-behaved device answers on the second. For each case sender hosts
join the first bridge and misbehave (floods, fragments, repeats, storms)
while the caller runs. The caller must still end on time, list exactly the
devices it was sent, the quiet one included, and keep its memory flat. A
second caller host has two addresses on its one interface, a link-local one
first.

usage: hostile_network_test.py CALLER [ARG...]   (the console caller command)
Exit 77 when the machine cannot host the network (not root, no iproute2).
"""
import contextlib
import os
import re
import subprocess
import sys
import tempfile
import time

import netlab

CALLER = sys.argv[1:]
# Generous: the caller's run plus its stop, on a machine busy with other tests.
LATE_SECONDS = 10.0
# Datagrams the engine's host has taken in from a flood before the caller starts.
FLOOD_UNDER_WAY = 200
# Waiting for a caller that may be stuck: far past its run, still bounded.
STUCK_SECONDS = 30.0
QUIET_IP, QUIET_MAC = "10.32.2.20", "00:11:22:33:77:01"
UNI_IP, UNI_MAC = "10.32.3.20", "00:11:22:33:77:02"
MC_IP, MC_MAC = "10.32.3.21", "00:11:22:33:77:03"


def line(ip, mac, type_, name):
    return "\t".join((ip, mac, type_, name))


def read_all(fd):
    """What a pipe holds once its writers have gone; closes it."""
    data = b""
    while chunk := os.read(fd, 65536):
        data += chunk
    os.close(fd)
    return data


class HostileNetwork(netlab.LabTest):
    tag = "hn"

    @classmethod
    def build(cls, lab):
        cls.sw = lab.ns("sw")
        lab.switch(cls.sw, "br1")
        cls.eng = lab.ns("eng")
        lab.cable(cls.eng, "e1", "10.32.1.1/24", cls.sw, "br1")
        cls.jumbo(cls.eng, "e1")
        lab.switch(cls.sw, "br2")
        lab.cable(cls.eng, "e2", "10.32.2.1/24", cls.sw, "br2")
        lab.start_responders(cls.sw, [
            ("quiet", "br2", QUIET_IP + "/24", "responder.py", QUIET_IP, "multicast",
             "Wemp Quiet Door (" + QUIET_MAC + ")")])
        # A host whose one interface has two addresses, a link-local one
        # first, and beside it a device that answers by unicast (with no
        # route to the link-local range) and one that answers by multicast.
        lab.switch(cls.sw, "br3")
        cls.eng2 = lab.ns("eng2")
        lab.cable(cls.eng2, "e1", "169.254.32.2/16", cls.sw, "br3")
        lab.run(cls.eng2, "ip", "addr", "add", "10.32.3.2/24", "dev", "e1")
        lab.start_responders(cls.sw, [
            ("uni", "br3", UNI_IP + "/24", "responder.py", UNI_IP, "unicast",
             "Wemp Side Door (" + UNI_MAC + ")"),
            ("mc", "br3", MC_IP + "/24", "responder.py", MC_IP, "multicast",
             "Wemp Back Door (" + MC_MAC + ")")])
        cls.hosts = 0

    @classmethod
    def jumbo(cls, ns, ifname):
        """Room for 9000-byte datagrams unfragmented, on the link and the bridge."""
        cls.lab.run(ns, "ip", "link", "set", ifname, "mtu", "9000")
        for port in cls.lab.run(cls.sw, "ip", "-o", "link", "show", "master", "br1").stdout.split("\n"):
            m = re.match(r"\d+: (p\d+)@", port)
            if m:
                cls.lab.run(cls.sw, "ip", "link", "set", m.group(1), "mtu", "9000")

    def sender(self, mode, copies=1):
        """Starts misbehaving hosts on the first bridge; they are stopped after
        the case. Returns the address of the first."""
        cls = type(self)
        hosts = []
        for _ in range(copies):
            cls.hosts += 1
            address = f"10.32.1.{10 + cls.hosts}"
            hosts.append((f"s{cls.hosts}", "br1", address + "/24", "hostile_sender.py",
                          address, mode))
        made = self.lab.start_responders(self.sw, hosts)
        for ns in made.values():
            self.jumbo(ns, "eth0")
        for proc in self.lab.processes[-copies:]:
            self.addCleanup(self.stop, proc)
        return hosts[0][4]

    def case(self, **params):
        """A sub-test whose senders are stopped when it ends, failed or not."""
        @contextlib.contextmanager
        def scope():
            with self.subTest(**params):
                try:
                    yield
                finally:
                    self.doCleanups()
        return scope()

    @staticmethod
    def stop(proc):
        proc.kill()
        proc.wait()

    def run_caller(self, seconds, ns=None):
        """The caller under /usr/bin/time: (result, wall seconds, peak RSS in kB)."""
        # AddressSanitizer holds freed blocks back for a while; without that
        # a build under it shows the same flat memory as any other.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = ":".join(filter(None, (env.get("ASAN_OPTIONS"),
                                                     "quarantine_size_mb=0")))
        started = time.monotonic()
        result = netlab.sh("ip", "netns", "exec", ns or self.eng, "/usr/bin/time", "-f",
                           "peak-rss-kb %M", *CALLER, str(seconds), check=False, env=env)
        wall = time.monotonic() - started
        m = re.search(r"peak-rss-kb (\d+)", result.stderr)
        return result, wall, int(m.group(1)) if m else None

    def received(self, ns, ifname):
        """Packets the interface has taken in so far."""
        return int(self.lab.run(ns, "cat", f"/sys/class/net/{ifname}/statistics/rx_packets").stdout)

    def records(self, result):
        return [l for l in result.stdout.split("\n") if "\t" in l]

    def test_flood_hides_the_other_interface_overruns_or_grows(self):
        # A flood never stops the caller from ending at its deadline (the
        # worker drops what it cannot take and stop stays prompt), never
        # hides the quiet device on the other interface, and a longer run
        # under the same flood costs no more memory.
        cases = [
            # mode, senders, what must be listed besides the quiet device
            ("flood", 4, {f"00:11:22:33:55:{n:02x}" for n in range(8)}),
            ("garbage", 2, set()),
            ("storm", 2, set()),
        ]
        for mode, copies, macs in cases:
            with self.case(mode=mode):
                before = self.received(self.eng, "e1")
                self.sender(mode, copies)
                netlab.wait_until(f"the {mode} reaching the caller's host", lambda: self.received(
                    self.eng, "e1") - before >= FLOOD_UNDER_WAY)
                short, wall, rss_short = self.run_caller(1)
                self.assertEqual(short.returncode, 0, short.stderr[-2000:])
                self.assertLess(wall, 1 + LATE_SECONDS, "caller overran its deadline")
                long_, wall, rss_long = self.run_caller(4)
                self.assertEqual(long_.returncode, 0, long_.stderr[-2000:])
                self.assertLess(wall, 4 + LATE_SECONDS, "caller overran its deadline")
                for run in (short, long_):
                    listed = {l.split("\t")[1] for l in self.records(run)}
                    self.assertEqual(listed, macs | {QUIET_MAC})
                # The device list grows only with distinct devices.
                self.assertLess(rss_long - rss_short, 4096, (rss_short, rss_long))

    def test_repeated_or_oversize_answers_lost_or_taken_broken(self):
        cases = [
            # mode, lines expected (mac: count)
            ("repeat", {f"00:11:22:33:55:{n:02x}": 1 for n in range(100)}),
            # Over 1500 bytes (fragmented or jumbo): lost, the good one after them kept.
            ("oversize", {"00:11:22:33:66:02": 1}),
        ]
        for mode, expected in cases:
            with self.case(mode=mode):
                address = self.sender(mode)
                result, wall, _ = self.run_caller(2)
                self.assertEqual(result.returncode, 0, result.stderr[-2000:])
                self.assertLess(wall, 2 + LATE_SECONDS)
                counts = {}
                for l in self.records(result):
                    ip, mac = l.split("\t")[:2]
                    if mac != QUIET_MAC:
                        self.assertEqual(ip, address)
                    counts[mac] = counts.get(mac, 0) + 1
                self.assertEqual(counts, dict(expected, **{QUIET_MAC: 1}))


    def test_second_address_on_the_interface_doubles_queries_or_loses_answers(self):
        result, wall, _ = self.run_caller(1, self.eng2)
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        # One query leaves, from the address the devices can answer; one
        # answer of each comes back, one record of each.
        self.assertEqual(sorted(self.records(result)), [
            line(UNI_IP, UNI_MAC, "Side", "Door "), line(MC_IP, MC_MAC, "Back", "Door ")])

    def test_caller_ends_on_time_under_undecodable_flood_with_output_unread(self):
        # Standard output is a pipe nobody reads (the records fit in it);
        # standard error is either full from the start and never read, or
        # a file: the caller ends on time either way, its standard output
        # carries the records alone, and the engine's line comes about once
        # a second, each naming the lines it stands for.
        seconds = 8
        for stderr_kind in ("full pipe", "file"):
            with self.case(stderr=stderr_kind):
                self.sender("selfloop", 2)
                out_r, out_w = os.pipe()
                if stderr_kind == "full pipe":
                    err_r, err_w = netlab.full_pipe()
                    err_file = None
                else:
                    err_file = tempfile.TemporaryFile()
                    err_r, err_w = None, err_file.fileno()
                started = time.monotonic()
                caller = subprocess.Popen(("ip", "netns", "exec", self.eng, *CALLER,
                                           str(seconds)), stdout=out_w, stderr=err_w)
                os.close(out_w)
                if err_r is not None:
                    os.close(err_w)
                try:
                    rc = caller.wait(timeout=seconds + STUCK_SECONDS)
                except subprocess.TimeoutExpired:
                    caller.kill()
                    caller.wait()
                    rc = None
                wall = time.monotonic() - started
                out = read_all(out_r).decode()
                if err_r is not None:
                    os.close(err_r)
                self.assertIsNotNone(rc, "the caller was still running")
                self.assertEqual(rc, 0)
                self.assertLess(wall, seconds + LATE_SECONDS, "caller overran its deadline")
                self.assertEqual(out, line(QUIET_IP, QUIET_MAC, "Quiet", "Door ") + "\n")
                if err_file is None:
                    continue
                err_file.seek(0)
                lines = err_file.read().decode().splitlines()
                err_file.close()
                said = [re.fullmatch(r"dns_message_dec_body failed!(?: \((\d+) more "
                                     r"suppressed\))?", l) for l in lines]
                self.assertTrue(lines and all(said), lines[:10])
                self.assertLessEqual(len(lines), seconds + 2, lines[:10])
                stood_for = sum(1 + int(m.group(1) or 0) for m in said)
                self.assertGreater(stood_for, 10 * len(lines), lines[:10])


if __name__ == "__main__":
    netlab.main(__doc__, CALLER)
