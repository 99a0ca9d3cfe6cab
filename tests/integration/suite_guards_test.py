"""The guards that keep the suite from passing without testing.

scripts/test does not start without root. A test that skips (no root, no
tool) fails the run unless the caller asked for a partial one
(LOCATOR_PARTIAL_TESTS=1), in GoogleTest programs and in the Python network
tests alike; a failed command shows its standard error;
and the packet watch of scripts/test fails unless tcpdump captured the whole
time. The watch is tried inside a namespace of its own, where the one
datagram sent goes over that namespace's loop-back only.

usage: suite_guards_test.py GTEST_PROGRAM   (one whose every test needs root)
Exit 77 when the machine cannot host the network (not root, no iproute2).
"""
import atexit
import os
import shutil
import sys
import tempfile
import unittest

import netlab

ARGS = sys.argv[1:]
ROOT = os.path.normpath(os.path.join(netlab.HERE, "..", ".."))
WATCH = os.path.join(ROOT, "scripts", "packet-watch")
NOBODY = ("setpriv", "--reuid", "nobody", "--regid", "nogroup", "--clear-groups")


# What runs as nobody runs from copies in a folder anyone may read: the tree
# itself may lie where nobody cannot reach (under /root, say).
OPEN = tempfile.mkdtemp()
os.chmod(OPEN, 0o755)
atexit.register(shutil.rmtree, OPEN, True)


def open_copy(path, subdir=""):
    os.makedirs(os.path.join(OPEN, subdir), mode=0o755, exist_ok=True)
    return shutil.copy2(path, os.path.join(OPEN, subdir, os.path.basename(path)))


def env(partial):
    e = {k: v for k, v in os.environ.items() if k != "LOCATOR_PARTIAL_TESTS"}
    if partial:
        e["LOCATOR_PARTIAL_TESTS"] = "1"
    return e


def as_nobody(*cmd, partial=False):
    return netlab.sh(*NOBODY, *cmd, check=False, env=env(partial))


class Skips(unittest.TestCase):
    def test_failed_command_shows_its_standard_error(self):
        with self.assertRaises(netlab.CommandFailed) as caught:
            netlab.sh("ip", "-n", "guard-no-such-namespace", "link", "show")
        self.assertIn("Cannot open network namespace", str(caught.exception))

    def test_gtest_program_that_skips_fails_unless_partial(self):
        program = open_copy(ARGS[0])
        full = as_nobody(program)
        self.assertIn("[  SKIPPED ]", full.stdout)
        self.assertNotEqual(full.returncode, 0, full.stdout)
        self.assertIn("LOCATOR_PARTIAL_TESTS=1", full.stderr)
        partial = as_nobody(program, partial=True)
        self.assertEqual(partial.returncode, 0, partial.stdout + partial.stderr)
        self.assertIn("[  SKIPPED ]", partial.stdout)

    def test_network_test_without_root_fails_unless_partial(self):
        open_copy(os.path.join(netlab.HERE, "netlab.py"))
        script = open_copy(os.path.join(netlab.HERE, "discovery_network_test.py"))
        full = as_nobody(netlab.PY, script, "/bin/false")
        self.assertEqual(full.returncode, 1, full.stdout + full.stderr)
        self.assertIn("needs root", full.stderr)
        self.assertIn("LOCATOR_PARTIAL_TESTS=1", full.stderr)
        partial = as_nobody(netlab.PY, script, "/bin/false", partial=True)
        self.assertEqual(partial.returncode, 77, partial.stdout + partial.stderr)

    def test_whole_suite_refuses_to_start_without_root(self):
        r = as_nobody(open_copy(os.path.join(ROOT, "scripts", "test"), "scripts"), partial=True)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("sudo scripts/test", r.stderr)
        self.assertEqual(r.stdout, "")  # not even the set-up ran

    def test_python_test_that_skips_fails_unless_partial(self):
        with tempfile.TemporaryDirectory() as tmp:
            script = os.path.join(tmp, "skipping_test.py")
            with open(script, "w") as f:
                f.write("import sys, unittest\n"
                        f"sys.path.insert(0, {netlab.HERE!r})\n"
                        "import netlab\n"
                        "class T(unittest.TestCase):\n"
                        "    def test_ran(self):\n"
                        "        pass\n"
                        "    def test_skipped(self):\n"
                        "        self.skipTest('no tool')\n"
                        "netlab.main('usage', ['x'])\n")
            for partial, code in ((False, 1), (True, 0)):
                with self.subTest(partial=partial):
                    r = netlab.sh(netlab.PY, script, check=False, env=env(partial))
                    self.assertEqual(r.returncode, code, r.stdout + r.stderr)


class PacketWatch(netlab.LabTest):
    tag = "pw"

    @classmethod
    def build(cls, lab):
        cls.host = lab.ns("w")

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(netlab.sh, "rm", "-rf", self.dir)
        os.chmod(self.dir, 0o777)  # the unprivileged case writes its log here

    def watch(self, what):
        return self.lab.run(self.host, WATCH, what, self.dir, check=False)

    def started(self):
        r = self.watch("start")
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_quiet_namespace_passes(self):
        self.started()
        r = self.watch("check")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("captured from start to end", r.stdout)

    def test_mdns_datagram_fails_the_check(self):
        self.started()
        self.lab.run(self.host, netlab.PY, "-c",
                     "import socket\n"
                     "socket.socket(socket.AF_INET, socket.SOCK_DGRAM)"
                     ".sendto(b'x', ('127.0.0.1', 5353))\n")
        r = self.watch("check")
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertIn("1 mDNS packets", r.stderr)
        self.assertIn("127.0.0.1.5353", r.stderr)

    def test_tcpdump_that_ended_early_fails_the_check(self):
        self.started()
        with open(os.path.join(self.dir, "pid")) as f:
            pid = f.read().strip()
        netlab.sh("kill", pid)
        netlab.wait_gone(pid)  # as a watch that died during the tests would have
        r = self.watch("check")
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertIn("tcpdump ended before the check", r.stderr)

    def test_tcpdump_that_cannot_capture_fails_start_and_check(self):
        watch = open_copy(WATCH, "scripts")
        r = self.lab.run(self.host, *NOBODY, watch, "start", self.dir, check=False)
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertIn("did not start capturing", r.stderr)
        self.assertIn("permission", r.stderr)  # tcpdump's own words
        r = self.watch("check")
        self.assertEqual(r.returncode, 1, r.stdout)

    def test_missing_capture_file_fails_the_check(self):
        self.started()
        os.unlink(os.path.join(self.dir, "mdns.pcap"))
        r = self.watch("check")
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertIn("capture file", r.stderr)


if __name__ == "__main__":
    netlab.main(__doc__, ARGS)
