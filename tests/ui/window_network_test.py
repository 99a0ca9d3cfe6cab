"""The whole window over the real engine, on a network of namespaces.

The window program (the real main, the real engine, a probe that prints the
rows after a few seconds and closes the window) runs in a host on one bridge
with real (python3-zeroconf) and hand-made responders.

usage: window_network_test.py PROBE_PROGRAM
Exit 77 when the machine cannot host the network (not root, no iproute2).
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
INTEGRATION = os.path.join(HERE, "..", "integration")
sys.path.insert(0, INTEGRATION)
import netlab  # noqa: E402

PROBE = sys.argv[1:]


class WindowNetwork(netlab.LabTest):
    tag = "wn"

    @classmethod
    def build(cls, lab):
        sw = lab.ns("sw")
        lab.switch(sw, "br1")
        cls.host = lab.ns("ui")
        lab.cable(cls.host, "e1", "10.41.1.1/24", sw, "br1")
        lab.start_responders(sw, [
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


if __name__ == "__main__":
    netlab.main(__doc__, PROBE)
