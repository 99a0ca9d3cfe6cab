"""The whole window over the real engine, on a network of namespaces.

The window program (the real main, the real engine, a probe that prints the
rows after a few seconds and closes the window, or on command) runs in a host
on one bridge with real (python3-zeroconf) and hand-made responders; a second
network has its host's interfaces come and go while the window runs; on a
third, another multicast DNS program runs in the window's host.

usage: window_network_test.py PROBE_PROGRAM
Exit 77 when the machine cannot host the network (not root, no iproute2).
"""
import itertools
import os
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
    sw = lab.ns("sw")
    lab.switch(sw, "br1")
    host = lab.ns("ui")
    lab.cable(host, "e1", host_cidr, sw, "br1")
    lab.start_responders(sw, responders)
    return host


class WindowNetwork(netlab.LabTest):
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

    def run_window(self, *env):
        return self.lab.run(self.host, "env", "QT_QPA_PLATFORM=offscreen", *env, *PROBE,
                            check=False)

    def test_window_lists_each_device_once_in_arrival_order_with_its_texts(self):
        result = self.run_window()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        out = result.stdout.split("\n")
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
            result = self.run_window("LOCATOR_PROBE_SECONDS=1")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        out = result.stdout.split("\n")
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
DEVICES = {
    ("10.42.1.11", "00:11:22:33:55:01", "Panel", "Stair "),
    ("10.42.1.12", "00:11:22:33:55:02", "Sensor", "Porch "),
}


class CommandedWindow(netlab.LabTest):
    """A window in self.host that the case drives by the probe's commands."""
    window = None

    def tearDown(self):
        if self.window and self.window.poll() is None:
            self.window.kill()
            self.window.wait()

    def start_window(self):
        self.window = self.lab.popen(self.host, "env", "QT_QPA_PLATFORM=offscreen",
                                     "LOCATOR_PROBE_COMMANDS=1", *PROBE,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)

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

    def wait_for_rows(self, expected, bound=60.0):
        """The rows (IP, MAC, type, name) once every expected one is shown, or
        when the bound has passed, with the probe's whole answer."""
        deadline = time.monotonic() + bound
        while True:
            out = self.command("rows", "end")
            rows = [tuple(l.split("\t")[2:]) for l in out if l.startswith("row\t")]
            if set(rows) >= expected or time.monotonic() > deadline:
                return rows, out
            time.sleep(0.2)


class WindowNetworkChanges(CommandedWindow):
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
        super().tearDown()
        # The next case's host takes the same address.
        self.lab.run(self.host, "ip", "link", "del", "e1", check=False)

    def plug(self):
        self.lab.cable(self.host, "e1", HOST + "/24", self.sw, "br1")
        # One link address for every interface of the host, as a card that is
        # plugged in again keeps its own: the responders' neighbour caches
        # stay right, and an answer takes no detour through a stale entry.
        self.lab.run(self.host, "ip", "link", "set", "e1", "address", "02:42:0a:2a:01:01")

    def look(self, seconds=2.0):
        """The window's rows and note after the answers had time to come."""
        time.sleep(seconds)
        out = self.command("rows", "end")
        rows = {tuple(l.split("\t")[2:]) for l in out if l.startswith("row\t")}
        notes = [l for l in out if l.startswith("status ")]
        return out, rows, notes

    def queries_from_host(self):
        with open(self.queries) as log:
            return sum(1 for l in log if l.strip() == HOST)

    def refresh(self):
        before = self.queries_from_host()
        self.command("refresh", "refreshed")
        return before

    def assert_listed_after_one_query(self, before):
        out, rows, notes = self.look()
        self.assertIn("started 1", out)
        self.assertEqual(self.queries_from_host() - before, 1, "one query per Refresh")
        self.assertEqual(rows, DEVICES, out)
        self.assertEqual(notes, [], out)

    def test_no_interface_at_start_noted_then_added_and_refreshed(self):
        self.start_window()
        out, rows, notes = self.look(1.0)
        self.assertIn("started 1", out)
        self.assertEqual(rows, set())
        self.assertEqual(notes, ["status Discovery not running: no network interface"])
        self.plug()
        self.assert_listed_after_one_query(self.refresh())

    def test_interface_deleted_and_created_again_then_refreshed(self):
        self.plug()
        self.start_window()
        out, rows, notes = self.look()
        self.assertEqual(rows, DEVICES, out)
        self.lab.run(self.host, "ip", "link", "del", "e1")
        self.plug()
        self.assert_listed_after_one_query(self.refresh())

    def test_port_held_at_start_noted_then_released_and_refreshed(self):
        self.plug()
        with self.lab.port_held(self.host):
            self.start_window()
            out, rows, notes = self.look(1.0)
        self.assertIn("started 0", out)
        self.assertEqual(rows, set())
        self.assertEqual(notes, ["status Discovery not running: port 5353 in use?"])
        self.assert_listed_after_one_query(self.refresh())


# python3-zeroconf devices, one host serving three devices' pages (and another
# maker's), which it answers in one datagram.
NEIGHBOURED = {
    ("10.43.1.11", "00:11:22:33:66:01", "Panel", "Lobby "),
    ("10.43.1.12", "00:11:22:33:66:02", "Sensor", "Hall "),
    ("10.43.1.23", "00:11:22:33:66:11", "Display", "Gate A "),
    ("10.43.1.23", "00:11:22:33:66:12", "Display", "Gate B "),
    ("10.43.1.23", "00:11:22:33:66:13", "Display", "Gate C "),
}


class WindowBesideAnotherMdnsProgram(CommandedWindow):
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

    def assert_every_device_listed(self, when):
        rows, out = self.wait_for_rows(NEIGHBOURED)
        self.assertIn("started 1", out)
        self.assertEqual(set(rows), NEIGHBOURED, f"{when}: {out}")
        self.assertEqual(len(rows), len(set(rows)), f"{when}, each device once: {out}")

    def test_lists_every_device_and_after_refresh(self):
        with self.lab.mdns_neighbour(self.host):
            self.start_window()
            self.assert_every_device_listed("at start")
            self.command("refresh", "refreshed")
            self.assert_every_device_listed("after Refresh")

    def test_started_before_it_lists_every_device_after_refresh(self):
        self.start_window()
        self.assert_every_device_listed("alone")
        with self.lab.mdns_neighbour(self.host):
            self.command("refresh", "refreshed")
            self.assert_every_device_listed("after Refresh beside it")


if __name__ == "__main__":
    netlab.main(__doc__, PROBE)
