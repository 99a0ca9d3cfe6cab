// Console caller: runs the discovery engine for a number of seconds and
// prints one line per record it publishes: ip, mac, type and name,
// separated by tabs. Texts come from the network, so anything that could
// drive a terminal is printed escaped.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "diagnostics.h"
#include "discovery.h"
#include "mdns_engine.h"
#include "text_escape.h"

namespace
{

constexpr long max_seconds = 86400;

std::mutex wake_mutex;
std::condition_variable wake;
bool records_waiting;

int on_record(void *)
{
    {
        std::lock_guard<std::mutex> lock(wake_mutex);
        records_waiting = true;
    }
    wake.notify_one();
    return 0;
}

void print_record(const device_record *r)
{
    std::string line = escape_for_terminal(r->ip) + '\t' + escape_for_terminal(r->mac) + '\t' +
                       escape_for_terminal(r->type) + '\t' + escape_for_terminal(r->name) + '\n';
    fputs(line.c_str(), stdout);
    fflush(stdout);
}

// Takes the records published so far; the read index moves only after a
// record has been used. Those published meanwhile wait for the next turn: a
// worker that publishes faster than a terminal prints must not keep the
// caller past its deadline.
void drain_ring()
{
    const uint32_t write = mdns_ring_write.load(std::memory_order_acquire);
    for (uint32_t read = mdns_ring_read.load(std::memory_order_relaxed); read != write; read++) {
        print_record(&mdns_ring_base[read & mdns_ring_mask]);
        mdns_ring_read.store(read + 1, std::memory_order_release);
        mdns_ring_freed();
    }
}

// Decimal digits only: no sign, blank, exponent, fraction or base prefix.
// -1 for anything else or more than max_seconds.
long seconds_argument(const char *text)
{
    long value = 0;
    const char *p = text;
    for (; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + (*p - '0');
        if (value > max_seconds) return -1;
    }
    return p == text || *p != '\0' ? -1 : value;
}

} // namespace

int locator_console_main(int argc, char **argv)
{
    // A reader of our output that goes away must not end us mid-record.
    plat_ignore_broken_pipe();
    long seconds = argc == 2 ? seconds_argument(argv[1]) : -1;
    if (seconds < 0) {
        fprintf(stderr, "usage: %s SECONDS (whole seconds, 0 to %ld)\n", argv[0], max_seconds);
        return 2;
    }
    // Standard output carries the records alone.
    diag_set_sink(PLAT_STDERR);
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

    if (mdns_start(on_record, nullptr, MDNS_BURST_QUEUE_LEN) < 0) {
        mdns_stop();
        return 1;
    }
    if (mdns_socket_count() == 0) {
        // Nothing can be heard; this caller does not try again.
        fprintf(stderr, "Discovery not running: no network interface\n");
        mdns_stop();
        return 1;
    }
    mdns_send_query();

    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::seconds(seconds));
    // The deadline is checked on every turn: a steady stream of records
    // must not keep the caller running past it.
    while (std::chrono::steady_clock::now() < deadline) {
        drain_ring();
        std::unique_lock<std::mutex> lock(wake_mutex);
        wake.wait_until(lock, deadline, [] { return records_waiting; });
        records_waiting = false;
    }
    // A record published while the worker finished its last pass is
    // printed too: drain once more once the worker has ended, before the
    // stop releases the ring.
    mdns_thread_stop();
    drain_ring();
    mdns_stop();
    return 0;
}

#ifndef LOCATOR_CONSOLE_TEST
int main(int argc, char **argv)
{
    return locator_console_main(argc, argv);
}
#endif
