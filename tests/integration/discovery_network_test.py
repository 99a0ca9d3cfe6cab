"""The engine on a small network of real and hand-made responders.

The console caller runs in a host with two interfaces on two bridges; each
responder host sits on one of them. Every device must be listed with the
right texts, and nothing else: not another maker's server, not hostile or
misdirected datagrams.

usage: discovery_network_test.py CALLER [ARG...]   (the console caller command)
Exit 77 when the machine cannot host the network (not root, no iproute2).
"""
import os
import subprocess
import sys

import netlab

CALLER = sys.argv[1:]
RUN_SECONDS = "4"
# Names that fill their fields: a 15-character type and a 16-byte name, in
# ASCII and in UTF-8, for every firm; the instance label stays within 63.
FIELD_MAXIMAL = (
    ("zc5", "br1", "10.31.1.15", "Wemp", "SensorPanelPro1", "Lobby Display AB", "09"),
    ("zc6", "br2", "10.31.2.16", "Pembrox", "ThermostatUnit2", "\u00c4rztezimmer S\u00fc", "0a"),
    ("zc7", "br2", "10.31.2.21", "Kal-Tren", "GatewayModule15", "\u5927\u5802\u306e\u6642\u8a08X",
     "0b"),
    # The owner name that first showed the fault: 6 + 15 characters.
    ("zc8", "br1", "10.31.1.22", "Wemp", "Sensor", "Conference Room", "0c"),
)
# Windows Sockets has no IP_MULTICAST_ALL: under Wine, which runs on Linux
# sockets, a multicast datagram reaches the socket of every interface.
MULTICAST_PER_SOCKET = os.environ.get("LOCATOR_UNDER_WINE") == "1"


def line(ip, mac, type_, name):
    return "\t".join((ip, mac, type_, name))


class DiscoveryNetwork(netlab.LabTest):
    tag = "dn"

    @classmethod
    def build(cls, lab):
        sw = lab.ns("sw")
        lab.switch(sw, "br1")
        lab.switch(sw, "br2")
        cls.eng = lab.ns("eng")
        lab.cable(cls.eng, "e1", "10.31.1.1/24", sw, "br1")
        lab.cable(cls.eng, "e2", "10.31.2.1/24", sw, "br2")

        hosts = lab.start_responders(sw, [
            ("zc1", "br1", "10.31.1.11/24", "zc_responder.py", "10.31.1.11",
             "Wemp Panel Lobby Display (00:11:22:33:44:01)", "zc1"),
            ("zc2", "br1", "10.31.1.12/24", "zc_responder.py", "10.31.1.12",
             "Pembrox Sensor Hall (00:11:22:33:44:02)", "zc2"),
            ("zc3", "br2", "10.31.2.13/24", "zc_responder.py", "10.31.2.13",
             "Kal-Tren Gate North (00:11:22:33:44:03)", "zc3"),
            ("zc4", "br2", "10.31.2.14/24", "zc_responder.py", "10.31.2.14",
             "Acme Web Printer", "zc4"),
            # One host serving three devices' pages and another maker's.
            ("zcm", "br1", "10.31.1.23/24", "zc_responder.py", "10.31.1.23",
             "Wemp Display Gate A (00:11:22:33:44:11)", "zcm",
             "Wemp Display Gate B (00:11:22:33:44:12)", "Acme Web Console",
             "Pembrox Display Gate C (00:11:22:33:44:13)"),
            ("uni", "br1", "10.31.1.17/24", "responder.py", "10.31.1.17", "unicast",
             "Wemp Camera Door (00:11:22:33:44:07)"),
            ("mc", "br2", "10.31.2.18/24", "responder.py", "10.31.2.18", "multicast",
             "Kal-Tren Relay \x1b[31mRed (00:11:22:33:44:08)"),
            ("port", "br1", "10.31.1.19/24", "responder.py", "10.31.1.19", "wrongport",
             "Wemp Evil Port (00:11:22:33:44:66)"),
            ("bad", "br1", "10.31.1.20/24", "responder.py", "10.31.1.20", "hostile"),
            ("far", "br2", "192.168.77.5/16", "responder.py", "192.168.77.5", "foreign",
             "Wemp Switch Rack (00:11:22:33:44:05)", "Wemp Evil Foreign (00:11:22:33:44:67)"),
        ] + [(short, bridge, address + "/24", "zc_responder.py", address,
              f"{firm} {type_} {name} (00:11:22:33:44:{mac})", short)
             for short, bridge, address, firm, type_, name, mac in FIELD_MAXIMAL])
        # A host of another subnet that can still reach the engine by unicast.
        lab.run(hosts["far"], "ip", "route", "add", "10.31.2.0/24", "dev", "eth0")

    def run_caller(self, ns, seconds=RUN_SECONDS):
        return self.lab.run(ns, *CALLER, seconds, check=False)

    def test_lists_every_device_once_per_answer_and_nothing_else(self):
        self.check_listing()

    def test_lists_every_device_beside_another_mdns_program(self):
        # It binds the interfaces' own addresses on 5353, more specific than
        # the engine's: unicast replies would all go to it.
        neighbour = self.lab.popen(self.eng, netlab.PY,
                                   os.path.join(netlab.HERE, "zc_neighbour.py"),
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            self.assertEqual(neighbour.stdout.readline().strip(), "ready")
            # A sender that answers by unicast whatever the query asks
            # still reaches only the neighbour.
            self.check_listing(unicast_heard=False)
        finally:
            neighbour.terminate()
            neighbour.wait()

    def check_listing(self, unicast_heard=True):
        result = self.run_caller(self.eng)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # Record lines have four tab-separated fields; the engine's own
        # diagnostics (for the hostile datagrams) have none.
        lines = [l for l in result.stdout.split("\n") if "\t" in l]
        others = {l for l in result.stdout.split("\n") if l and "\t" not in l}
        self.assertLessEqual(others, {"dns_message_dec_body failed!"}, result.stdout)
        expected = {
            line("10.31.1.11", "00:11:22:33:44:01", "Panel", "Lobby Display "),
            line("10.31.1.12", "00:11:22:33:44:02", "Sensor", "Hall "),
            line("10.31.2.13", "00:11:22:33:44:03", "Gate", "North "),
            line("10.31.2.18", "00:11:22:33:44:08", "Relay", "\\x1b[31mRed "),
            line("192.168.77.5", "00:11:22:33:44:05", "Switch", "Rack "),
            line("10.31.1.23", "00:11:22:33:44:11", "Display", "Gate A "),
            line("10.31.1.23", "00:11:22:33:44:12", "Display", "Gate B "),
            line("10.31.1.23", "00:11:22:33:44:13", "Display", "Gate C "),
        }
        if unicast_heard:
            expected.add(line("10.31.1.17", "00:11:22:33:44:07", "Camera", "Door "))
        for _, _, address, _, type_, name, mac in FIELD_MAXIMAL:
            assert len(type_) <= 15 and len(name.encode()) <= 16
            # The name field keeps the blank before the parenthesis when it fits.
            shown = name if len(name.encode()) == 16 else name + " "
            expected.add(line(address, "00:11:22:33:44:" + mac, type_, shown))
        self.assertEqual(set(lines) - expected, set(), "listed what is no device of ours")
        self.assertEqual(expected - set(lines), set(), "missed a device")
        # The hand-made responders answer each query with exactly one datagram.
        for mac, multicast in (("00:11:22:33:44:07", False), ("00:11:22:33:44:08", True),
                               ("00:11:22:33:44:05", True))[0 if unicast_heard else 1:]:
            listed = sum(mac in l for l in lines)
            if multicast and MULTICAST_PER_SOCKET:
                self.assertIn(listed, (1, 2), mac)  # the engine host has two sockets
            else:
                self.assertEqual(listed, 1, mac)

    def test_port_held_exclusively_fails_the_start(self):
        with self.lab.port_held(self.eng):
            result = self.run_caller(self.eng, "1")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("mdns_sock_init failed, port 5353 already opened? rc: -6\n"
                      "please stop the Bonjour service\n", result.stdout)
        self.assertIn("Binding datagram socket error", result.stderr)


if __name__ == "__main__":
    netlab.main(__doc__, CALLER)
