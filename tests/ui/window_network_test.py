"""The whole window over the real engine, on a network of namespaces.

The window program (the real main, the real engine, a probe that prints the
rows after a few seconds and closes the window) runs in a host on one bridge
with real (python3-zeroconf) and hand-made responders.

usage: window_network_test.py PROBE_PROGRAM
Exit 77 when the machine cannot host the network (not root, no iproute2).
"""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
INTEGRATION = os.path.join(HERE, "..", "integration")
sys.path.insert(0, INTEGRATION)
import netlab  # noqa: E402

PY = "/usr/bin/python3"
PROBE = sys.argv[1:]


class WindowNetwork(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lab = netlab.Lab("wn")
        try:
            cls._build(cls.lab)
        except BaseException:
            cls.lab.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.lab.close()

    @classmethod
    def _build(cls, lab):
        sw = lab.ns("sw")
        lab.switch(sw, "br1")
        cls.host = lab.ns("ui")
        lab.cable(cls.host, "e1", "10.41.1.1/24", sw, "br1")
        hosts = [
            ("zc1", "10.41.1.11", ["zc_responder.py", "10.41.1.11",
                                   "Wemp Panel Lobby (00:11:22:33:44:0a)", "zc1"]),
            ("zc2", "10.41.1.12", ["zc_responder.py", "10.41.1.12",
                                   "Pembrox Sensor Hall (00:11:22:33:44:02)", "zc2"]),
            ("uni", "10.41.1.9", ["responder.py", "10.41.1.9", "unicast",
                                  "Wemp Camera K\u00fcche (00:11:22:33:44:07)"]),
            ("mc", "10.41.1.20", ["responder.py", "10.41.1.20", "multicast",
                                  "Kal-Tren Relay \u202eRed (00:11:22:33:44:08)"]),
            ("zc4", "10.41.1.14", ["zc_responder.py", "10.41.1.14", "Acme Web Printer", "zc4"]),
        ]
        waiting = []
        for short, address, cmd in hosts:
            ns = lab.ns(short)
            lab.cable(ns, "eth0", address + "/24", sw, "br1")
            p = lab.popen(ns, PY, os.path.join(INTEGRATION, cmd[0]), *cmd[1:], cwd=INTEGRATION,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            waiting.append((short, p))
        for short, p in waiting:
            if p.stdout.readline().strip() != "ready":
                raise RuntimeError(f"responder {short} did not start")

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
        holder = self.lab.popen(self.host, PY, "-c",
                                "import socket,time\n"
                                "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                                "s.bind(('0.0.0.0',5353))\n"
                                "print('ready',flush=True)\n"
                                "time.sleep(60)\n",
                                stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(holder.stdout.readline().strip(), "ready")
            result = self.run_window("LOCATOR_PROBE_SECONDS=1")
        finally:
            holder.kill()
            holder.wait()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        out = result.stdout.split("\n")
        self.assertIn("started 0", out)
        self.assertFalse([l for l in out if l.startswith("row\t")])
        self.assertIn("label 0 devices", out)
        self.assertIn("status Discovery not running: port 5353 in use?", out)


if __name__ == "__main__":
    why = netlab.lab_unavailable()
    if why:
        print("skipped:", why)
        sys.exit(77)
    if not PROBE:
        sys.exit(__doc__)
    prog = unittest.main(argv=[sys.argv[0]], exit=False, verbosity=2)
    sys.exit(0 if prog.result.wasSuccessful() else 1)
