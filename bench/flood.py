#!/usr/bin/python3
"""The flood side by side: the console caller, the engine (a consumer that
takes every record) and a minimal poll()+recvmsg receiver, each on one core,
take turns on the same flood of device answers from a peer on a namespace
network. Prints each one's records per second per round, the medians and
their share of the minimal receiver's.

usage: bench/flood.py BUILD_DIR [BASE_BUILD_DIR] [--rounds N]   (as root)
BASE_BUILD_DIR: another build whose console caller (and engine, where that
build has bench/flood-bench) runs in the same rounds.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "integration"))
import netlab  # noqa: E402

ENGINE_ADDR = "10.35.0.1"
PEER_ADDR = "10.35.0.2"
SECONDS = 3.0
SUBJECT_CORE = os.environ.get("FLOOD_SUBJECT_CORES", "2")
SENDER_CORES = os.environ.get("FLOOD_SENDER_CORES", "3-5")


def lines_in(f):
    f.seek(0)
    return f.read().count("\n")


def run_subject(lab, eng, peer, build, name, binary):
    start = time.monotonic() + 1.0
    end = start + SECONDS
    senders = int(subprocess.run(["taskset", "-c", SENDER_CORES, "nproc"], stdout=subprocess.PIPE,
                                 text=True).stdout.strip() or 1)
    sender = lab.popen(peer, "taskset", "-c", SENDER_CORES,
                       os.path.join(build, "bench", "flood-bench"), "send", PEER_ADDR, ENGINE_ADDR,
                       f"{start - 0.2:.3f}", f"{end + 0.2:.3f}", str(senders),
                       stdout=subprocess.PIPE, text=True)
    with tempfile.TemporaryFile("w+") as out:
        if name.startswith("console"):
            cmd = [binary, str(int(SECONDS + 3))]
        else:
            cmd = [binary, name.split()[0], f"{start:.3f}", f"{end:.3f}"]
        subject = lab.popen(eng, "taskset", "-c", SUBJECT_CORE, *cmd, stdout=out,
                            stderr=subprocess.DEVNULL)
        records = None
        if name.startswith("console"):
            time.sleep(max(0.0, start - time.monotonic()))
            first = lines_in(out)
            time.sleep(max(0.0, end - time.monotonic()))
            records = lines_in(out) - first
        subject.wait(timeout=SECONDS + 20)
        if records is None:
            out.seek(0)
            words = out.read().split()
            records = int(words[words.index("records") + 1]) if "records" in words else 0
    sent_line = sender.communicate(timeout=20)[0].strip()
    return records / SECONDS, sent_line


def main():
    args = sys.argv[1:]
    rounds = 5
    if "--rounds" in args:
        i = args.index("--rounds")
        rounds = int(args[i + 1])
        del args[i:i + 2]
    if not 1 <= len(args) <= 2:
        sys.exit(__doc__)
    build = args[0]
    flood_bench = os.path.join(build, "bench", "flood-bench")
    subjects = [("minimal", flood_bench), ("engine", flood_bench),
                ("console", os.path.join(build, "tools", "locator-console"))]
    if len(args) == 2:
        # The base's engine where its build has the flood benchmark too.
        base_bench = os.path.join(args[1], "bench", "flood-bench")
        if os.access(base_bench, os.X_OK):
            subjects.append(("engine (base)", base_bench))
        subjects.append(("console (base)", os.path.join(args[1], "tools", "locator-console")))
    why = netlab.lab_unavailable()
    if why:
        sys.exit(why)
    load = lambda: open("/proc/loadavg").read().split()[:3]  # noqa: E731
    print("load average before:", " ".join(load()))
    rates = {name: [] for name, _ in subjects}
    with netlab.Lab("fl") as lab:
        _, (eng, peer) = lab.one_network("br0", ("eng", "e1", ENGINE_ADDR + "/24"),
                                         ("peer", "p1", PEER_ADDR + "/24"))
        for r in range(rounds):
            # Interleaved, the order turned each round: a load that comes and
            # goes falls on every subject alike.
            order = subjects[r % len(subjects):] + subjects[:r % len(subjects)]
            for name, binary in order:
                rate, sent = run_subject(lab, eng, peer, build, name, binary)
                rates[name].append(rate)
                print(f"round {r + 1} {name:15} {rate:10.0f} records/s   ({sent})", flush=True)
    base = statistics.median(rates["minimal"])
    print(f"\nmedians of {rounds} rounds of {SECONDS:.0f} s, subject on core {SUBJECT_CORE}, "
          f"senders on cores {SENDER_CORES}:")
    for name, _ in subjects:
        m = statistics.median(rates[name])
        print(f"  {name:15} {m:10.0f} records/s  {m / base:5.2f} of the minimal receiver")
    print("load average after:", " ".join(load()))


if __name__ == "__main__":
    main()
