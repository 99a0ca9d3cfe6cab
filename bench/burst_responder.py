"""One host answering as COUNT distinct Wemp devices, GAP_US apart.

usage: burst_responder.py ADDRESS COUNT GAP_US
Builds every answer first, prints "ready", waits (at most 60 s) for our query,
sends the burst to the group from port 5353, each answer at least GAP_US
after the one before, prints "sent N span_us S max_gap_us G" and exits. Run by bench/burst.py only.
"""
import os
import select
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "integration"))
import mdns_wire  # noqa: E402


def instance(i):
    # The last four MAC bytes differ: the engine tells devices apart by them.
    return f"Wemp Sensor Burst{i:04d} (02:00:00:00:{i >> 8:02x}:{i & 0xff:02x})"


def main():
    address, count, gap_us = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    answers = [mdns_wire.device_response(instance(i), address) for i in range(count)]
    s = mdns_wire.responder_socket(address)
    group = (mdns_wire.GROUP, 5353)
    print("ready", flush=True)
    deadline = time.monotonic() + 60
    while True:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([s], [], [], left)[0]:
            print("no query", flush=True)
            return 1
        if mdns_wire.is_http_query(s.recv(2048)):
            break

    gap_ns = int(gap_us * 1000)
    clock = time.perf_counter_ns
    send = s.sendto
    stamps = [0] * count
    start = due = clock()
    for i, d in enumerate(answers):
        # Each gap from the last send: a stalled sender must not catch up
        # with a burst of its own. A spin keeps 50 µs; sleep overshoots it.
        while clock() < due:
            pass
        stamps[i] = clock()
        send(d, group)
        due = stamps[i] + gap_ns
    span = (stamps[-1] - start) / 1000
    max_gap = max((b - a for a, b in zip(stamps, stamps[1:])), default=0) / 1000
    print(f"sent {count} span_us {span:.0f} max_gap_us {max_gap:.0f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
