"""The whole window over the real engine, on a network of namespaces.

The window program (the real main, the real engine, a probe that prints the
rows on command) runs in a host
on one bridge with real (python3-zeroconf) and hand-made responders; a second
network has its host's interfaces come and go while the window runs; on a
third, another multicast DNS program runs in the window's host.

usage: window_network_test.py PROBE_PROGRAM
Exit 77 when the machine cannot host the network (not root, no iproute2).
"""
import itertools
import os
import re
import select
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
INTEGRATION = os.path.join(HERE, "..", "integration")
sys.path.insert(0, INTEGRATION)
import netlab  # noqa: E402

PROBE = sys.argv[1:]


def one_bridge(lab, host_cidr, responders):
    """The window's host and the responders' on one bridge; the host's namespace."""
    sw, (host,) = lab.one_network("br1", ("ui", "e1", host_cidr))
    lab.start_responders(sw, responders)
    return host



class Window:
    """The window program in self.host, driven by commands; looks at its rows
    until what a case waits for is shown."""
    window = None

    def start_window(self):
        self.window = self.lab.popen(self.host, "env", "QT_QPA_PLATFORM=offscreen",
                                     "LOCATOR_PROBE_COMMANDS=1", *PROBE,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)

    def close_window(self):
        if self.window and self.window.poll() is None:
            self.window.kill()
            self.window.wait()

    def command(self, text, last):
        self.window.stdin.write(text + "\n")
        self.window.stdin.flush()
        lines = []
        while True:
            line = self.window.stdout.readline()
            self.assertTrue(line, f"the window ended during {text!r}: {lines}")
            line = line.rstrip("\n")
            if line == last:
                return lines
            lines.append(line)

    def look(self):
        """The window's lines, its rows (number left out) and its notes."""
        out = self.command("rows", "end")
        rows = {tuple(l.split("\t")[2:]) for l in out if l.startswith("row\t")}
        notes = [l for l in out if l.startswith("status ")]
        return out, rows, notes

    def look_until(self, what, shown):
        """Looks until shown(out, rows, notes) holds; returns that look."""
        last = []

        def ready():
            last[:] = [self.look()]
            return shown(*last[0])
        try:
            netlab.wait_until(what, ready)
        except AssertionError as e:
            raise AssertionError(f"{e}; last shown: {last[0][0] if last else None}") from None
        return last[0]


class WindowNetwork(Window, netlab.LabTest):
    tag = "wn"

    @classmethod
    def build(cls, lab):
        cls.host = one_bridge(lab, "10.41.1.1/24", [
            ("zc1", "br1", "10.41.1.11/24", "zc_responder.py", "10.41.1.11",
             "Wemp Panel Lobby (00:11:22:33:44:0a)", "zc1"),
            ("zc2", "br1", "10.41.1.12/24", "zc_responder.py", "10.41.1.12",
             "Pembrox Sensor Hall (00:11:22:33:44:02)", "zc2"),
            ("uni", "br1", "10.41.1.9/24", "responder.py", "10.41.1.9", "unicast",
             "Wemp Camera K\u00fcche (00:11:22:33:44:07)"),
            ("mc", "br1", "10.41.1.20/24", "responder.py", "10.41.1.20", "multicast",
             "Kal-Tren Relay \u202eRed (00:11:22:33:44:08)"),
            ("zc4", "br1", "10.41.1.14/24", "zc_responder.py", "10.41.1.14",
             "Acme Web Printer", "zc4"),
        ])

    def tearDown(self):
        self.close_window()

    def test_window_lists_each_device_once_in_arrival_order_with_its_texts(self):
        self.start_window()
        out, _, _ = self.look_until("four rows", lambda out, rows, notes: len(rows) >= 4)
        self.assertIn("started 1", out)
        rows = [l.split("\t")[1:] for l in out if l.startswith("row\t")]
        listed = {tuple(r[1:]) for r in rows}
        self.assertEqual(listed, {
            ("10.41.1.11", "00:11:22:33:44:0a", "Panel", "Lobby "),
            ("10.41.1.12", "00:11:22:33:44:02", "Sensor", "Hall "),
            ("10.41.1.9", "00:11:22:33:44:07", "Camera", "K\u00fcche "),
            ("10.41.1.20", "00:11:22:33:44:08", "Relay", "\ufffdRed "),
        })
        # Numbered from 0 in arrival order, each device once.
        self.assertEqual([r[0] for r in rows], [str(i) for i in range(len(rows))])
        self.assertIn("label 4 devices", out)
        self.assertFalse([l for l in out if l.startswith("status")])

    def test_port_held_exclusively_shows_empty_table(self):
        with self.lab.port_held(self.host):
            self.start_window()
            out, _, _ = self.look_until("a note", lambda out, rows, notes: notes)
        self.assertIn("started 0", out)
        self.assertFalse([l for l in out if l.startswith("row\t")])
        self.assertIn("label 0 devices", out)
        self.assertIn("status Discovery not running: port 5353 in use?", out)


# Appends one line per query for the service type that reaches it, with the
# sender's address, to the file given.
QUERY_COUNTER = """
import sys
import mdns_wire
address, path = sys.argv[1:3]
s = mdns_wire.responder_socket(address)
print("ready", flush=True)
with open(path, "a") as log:
    while True:
        data, peer = s.recvfrom(2048)
        if mdns_wire.is_http_query(data):
            print(peer[0], file=log, flush=True)
"""

HOST = "10.42.1.1"
# A responder multicasts a record at most once a second and lets a query for
# it within that second go unanswered (RFC 6762 6); with a margin.
ANSWER_INTERVAL = 1.5
DEVICES = {
    ("10.42.1.11", "00:11:22:33:55:01", "Panel", "Stair "),
    ("10.42.1.12", "00:11:22:33:55:02", "Sensor", "Porch "),
}


class WindowNetworkChanges(Window, netlab.LabTest):
    """Refresh sets discovery up again from the interfaces as they are then."""
    tag = "wc"
    hosts = itertools.count(1)

    @classmethod
    def build(cls, lab):
        cls.sw = lab.ns("sw")
        lab.switch(cls.sw, "br1")
        lab.start_responders(cls.sw, [
            ("zc1", "br1", "10.42.1.11/24", "zc_responder.py", "10.42.1.11",
             "Wemp Panel Stair (00:11:22:33:55:01)", "zc1"),
            ("zc2", "br1", "10.42.1.12/24", "zc_responder.py", "10.42.1.12",
             "Pembrox Sensor Porch (00:11:22:33:55:02)", "zc2"),
        ])
        fd, cls.queries = tempfile.mkstemp(prefix="window-queries-")
        os.close(fd)
        counter = lab.ns("count")
        lab.cable(counter, "eth0", "10.42.1.30/24", cls.sw, "br1")
        p = lab.popen(counter, netlab.PY, "-c", QUERY_COUNTER, "10.42.1.30", cls.queries,
                      cwd=INTEGRATION, stdout=subprocess.PIPE, text=True)
        if p.stdout.readline().strip() != "ready":
            raise RuntimeError("query counter did not start")

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        os.unlink(cls.queries)

    def setUp(self):
        # A fresh host for each case, with no interface but loop-back.
        self.host = self.lab.ns(f"ui{next(self.hosts)}")
        self.window = None

    def tearDown(self):
        self.close_window()
        # The next case's host takes the same address.
        self.lab.run(self.host, "ip", "link", "del", "e1", check=False)

    def plug(self):
        self.lab.cable(self.host, "e1", HOST + "/24", self.sw, "br1")
        # One link address for every interface of the host, as a card that is
        # plugged in again keeps its own: the responders' neighbour caches
        # stay right, and an answer takes no detour through a stale entry.
        self.lab.run(self.host, "ip", "link", "set", "e1", "address", "02:42:0a:2a:01:01")

    def queries_from_host(self):
        with open(self.queries) as log:
            return sum(1 for l in log if l.strip() == HOST)

    def refresh(self):
        # The counter logs every query the responders answered: its last line
        # is as old as their last answer.
        netlab.wait_until("the responders ready to answer again", lambda: time.time() - os.stat(
            self.queries).st_mtime > ANSWER_INTERVAL)
        before = self.queries_from_host()
        self.command("refresh", "refreshed")
        return before

    def assert_listed_after_one_query(self, before):
        netlab.wait_until("the query on the bridge", lambda: self.queries_from_host() > before)
        out, rows, notes = self.look_until(
            "the devices", lambda out, rows, notes: len(rows) >= len(DEVICES))
        self.assertIn("started 1", out)
        self.assertEqual(self.queries_from_host() - before, 1, "one query per Refresh")
        self.assertEqual(rows, DEVICES, out)
        self.assertEqual(notes, [], out)

    def test_no_interface_at_start_noted_then_added_and_refreshed(self):
        self.start_window()
        out, rows, notes = self.look_until("a note", lambda out, rows, notes: notes)
        self.assertIn("started 1", out)
        self.assertEqual(rows, set())
        self.assertEqual(notes, ["status Discovery not running: no network interface"])
        self.plug()
        self.assert_listed_after_one_query(self.refresh())

    def test_interface_deleted_and_created_again_then_refreshed(self):
        self.plug()
        self.start_window()
        out, rows, notes = self.look_until(
            "the devices", lambda out, rows, notes: len(rows) >= len(DEVICES))
        self.assertEqual(rows, DEVICES, out)
        self.lab.run(self.host, "ip", "link", "del", "e1")
        self.plug()
        self.assert_listed_after_one_query(self.refresh())

    def test_port_held_at_start_noted_then_released_and_refreshed(self):
        self.plug()
        with self.lab.port_held(self.host):
            self.start_window()
            out, rows, notes = self.look_until("a note", lambda out, rows, notes: notes)
        self.assertIn("started 0", out)
        self.assertEqual(rows, set())
        self.assertEqual(notes, ["status Discovery not running: port 5353 in use?"])
        self.assert_listed_after_one_query(self.refresh())


FLOOD_DEVICE = ("10.43.2.11", "00:11:22:33:66:01", "Panel", "Attic ")
# Generous: a busy machine, a flood on the same host.
ANSWER_SECONDS = 30


class WindowUnderFlood(netlab.LabTest):
    """A sender floods the window with datagrams it cannot decode while its
    standard output is gone or never read: the window keeps running, and a
    Refresh still lists the device on its other interface."""
    tag = "wf"

    @classmethod
    def build(cls, lab):
        sw, cls.host = lab.two_networks("ui", "10.43.1.1/24", "10.43.2.1/24")
        lab.start_responders(sw, [
            ("dev", "br2", FLOOD_DEVICE[0] + "/24", "responder.py", FLOOD_DEVICE[0],
             "multicast", "Wemp Panel Attic (00:11:22:33:66:01)"),
            ("bad", "br1", "10.43.1.50/24", "hostile_sender.py", "10.43.1.50", "selfloop"),
        ])

    def setUp(self):
        self.window = None
        self.probe_out = None

    def tearDown(self):
        if self.window and self.window.poll() is None:
            self.window.kill()
            self.window.wait()
        if self.probe_out is not None:
            os.close(self.probe_out)

    def start_window(self, output):
        """The window with its standard output as given: "closed" (a pipe whose
        reader has gone) or "full" (a full pipe nobody reads). The probe
        answers on a pipe of its own."""
        out_r, out_w = os.pipe() if output == "closed" else netlab.full_pipe()
        if output == "closed":
            os.close(out_r)
        probe_r, probe_w = os.pipe()
        self.window = self.lab.popen(self.host, "env", "QT_QPA_PLATFORM=offscreen",
                                     "LOCATOR_PROBE_COMMANDS=1", f"LOCATOR_PROBE_FD={probe_w}",
                                     *PROBE, stdin=subprocess.PIPE, stdout=out_w,
                                     stderr=subprocess.DEVNULL, pass_fds=(probe_w,))
        os.close(out_w)
        os.close(probe_w)
        self.probe_out = probe_r
        self.pending = b""
        if output == "full":
            self.addCleanup(os.close, out_r)

    def command(self, text, last):
        """Sends a command and returns the probe's lines up to `last`; fails
        when the window ends or does not answer within a generous bound."""
        self.window.stdin.write((text + "\n").encode())
        self.window.stdin.flush()
        lines = []
        deadline = time.monotonic() + ANSWER_SECONDS
        while True:
            while b"\n" in self.pending:
                line, self.pending = self.pending.split(b"\n", 1)
                line = line.decode()
                if line == last:
                    return lines
                lines.append(line)
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, f"no answer to {text!r}: {lines}")
            ready, _, _ = select.select([self.probe_out], [], [], left)
            if ready:
                data = os.read(self.probe_out, 4096)
                if not data:
                    self.fail(f"the window ended during {text!r} "
                              f"(exit {self.window.wait()}): {lines}")
                self.pending += data

    def received_on_flooded_link(self):
        return int(self.lab.run(self.host, "cat",
                                "/sys/class/net/e1/statistics/rx_packets").stdout)

    def rows(self):
        return {tuple(l.split("\t")[2:]) for l in self.command("rows", "end")
                if l.startswith("row\t")}

    def keeps_running_and_refresh_lists_the_device(self, output):
        before = self.received_on_flooded_link()
        self.start_window(output)
        # Enough undecodable datagrams to have made many lines.
        deadline = time.monotonic() + ANSWER_SECONDS
        while self.received_on_flooded_link() - before < 20000:
            self.assertLess(time.monotonic(), deadline, "the flood did not arrive")
            self.assertIsNone(self.window.poll(), "the window ended under the flood")
            time.sleep(0.1)
        self.assertIn("started 1", self.command("rows", "end"))
        self.command("refresh", "refreshed")
        deadline = time.monotonic() + ANSWER_SECONDS
        while FLOOD_DEVICE not in (rows := self.rows()):
            self.assertLess(time.monotonic(), deadline, f"no device after Refresh: {rows}")
            time.sleep(0.2)
        self.window.stdin.write(b"quit\n")
        self.window.stdin.flush()
        self.assertEqual(self.window.wait(timeout=ANSWER_SECONDS), 0)

    def test_flood_with_output_reader_gone_keeps_the_window_running(self):
        self.keeps_running_and_refresh_lists_the_device("closed")

    def test_flood_with_output_unread_keeps_refresh_answering(self):
        self.keeps_running_and_refresh_lists_the_device("full")


# python3-zeroconf devices, one host serving three devices' pages (and another
# maker's), which it answers in one datagram.
NEIGHBOURED = {
    ("10.43.1.11", "00:11:22:33:66:01", "Panel", "Lobby "),
    ("10.43.1.12", "00:11:22:33:66:02", "Sensor", "Hall "),
    ("10.43.1.23", "00:11:22:33:66:11", "Display", "Gate A "),
    ("10.43.1.23", "00:11:22:33:66:12", "Display", "Gate B "),
    ("10.43.1.23", "00:11:22:33:66:13", "Display", "Gate C "),
}


class WindowBesideAnotherMdnsProgram(Window, netlab.LabTest):
    """Another multicast DNS program in the window's host binds the
    interface's own address on 5353, more specific than the engine's socket:
    it would take every answer sent by unicast."""
    tag = "wm"

    @classmethod
    def build(cls, lab):
        cls.host = one_bridge(lab, "10.43.1.1/24", [
            ("zc1", "br1", "10.43.1.11/24", "zc_responder.py", "10.43.1.11",
             "Wemp Panel Lobby (00:11:22:33:66:01)", "zc1"),
            ("zc2", "br1", "10.43.1.12/24", "zc_responder.py", "10.43.1.12",
             "Kal-Tren Sensor Hall (00:11:22:33:66:02)", "zc2"),
            ("zcm", "br1", "10.43.1.23/24", "zc_responder.py", "10.43.1.23",
             "Wemp Display Gate A (00:11:22:33:66:11)", "zcm",
             "Wemp Display Gate B (00:11:22:33:66:12)", "Acme Web Console",
             "Pembrox Display Gate C (00:11:22:33:66:13)"),
        ])

    # When the rows were last complete: the responders' last answers came
    # before it. Kept across cases, which share the responders.
    listed_at = 0.0

    def tearDown(self):
        self.close_window()

    def responders_ready(self):
        # A responder multicasts a record at most once a second.
        netlab.wait_until("the responders ready to answer again",
                          lambda: time.monotonic() - self.listed_at > ANSWER_INTERVAL)

    def start_window(self):
        self.responders_ready()
        super().start_window()

    def assert_every_device_listed(self, when):
        out, rows, _ = self.look_until(f"every device {when}",
                                       lambda out, rows, notes: rows >= NEIGHBOURED)
        self.assertIn("started 1", out)
        self.assertEqual(rows, NEIGHBOURED, f"{when}: {out}")
        listed = [l for l in out if l.startswith("row\t")]
        self.assertEqual(len(listed), len(NEIGHBOURED), f"{when}, each device once: {out}")
        type(self).listed_at = time.monotonic()

    def refresh(self):
        self.responders_ready()
        self.command("refresh", "refreshed")

    def test_lists_every_device_and_after_refresh(self):
        with self.lab.mdns_neighbour(self.host):
            self.start_window()
            self.assert_every_device_listed("at start")
            self.refresh()
            self.assert_every_device_listed("after Refresh")

    def test_started_before_it_lists_every_device_after_refresh(self):
        self.start_window()
        self.assert_every_device_listed("alone")
        with self.lab.mdns_neighbour(self.host):
            self.refresh()
            self.assert_every_device_listed("after Refresh beside it")


if __name__ == "__main__":
    netlab.main(__doc__, PROBE)
