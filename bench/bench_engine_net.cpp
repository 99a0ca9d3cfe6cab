// Engine figures on a real (namespace) network: how fast stop returns, how
// long a datagram takes from a peer's send to the callback, what the idle
// worker costs, and whether memory stays flat under a long stream of
// answers. Run it through bench/engine_net.py, which builds the network.
//
// usage: engine-net-bench PEER_NETNS_PATH ENGINE_ADDRESS
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <time.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "device_wire.h"
#include "discovery.h"
#include "mdns_device.h"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::atomic<int64_t> last_callback_ns{0};
std::atomic<uint32_t> callback_count{0};

int on_record(void *)
{
    last_callback_ns = clock_type::now().time_since_epoch().count();
    callback_count++;
    return 0;
}

void drain()
{
    uint32_t r = mdns_ring_read.load(std::memory_order_relaxed);
    while (r != mdns_ring_write.load(std::memory_order_acquire))
        mdns_ring_read.store(++r, std::memory_order_release);
}

long rss_kib()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long v;
            status >> v;
            return v;
        }
    }
    return -1;
}

// The scheduler's own account of the process's run time (not tick-sampled).
double cpu_seconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A sender socket in the peer namespace, bound to 5353 as responders are.
int peer_socket(const char *peer_ns)
{
    int ns = open(peer_ns, O_RDONLY | O_CLOEXEC);
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
        perror("setns");
        return -1;
    }
    close(ns);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_port = htons(5353);
    if (bind(s, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) perror("bind");
    return s;
}

template <class T> T percentile(std::vector<T> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s PEER_NETNS_PATH ENGINE_ADDRESS\n", argv[0]);
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

    // 1. mdns_stop while the worker waits for a datagram.
    std::vector<double> stop_ms;
    for (int i = 0; i < 20; i++) {
        if (mdns_start(on_record, nullptr, 30) < 0) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + 5 * i));
        auto t0 = clock_type::now();
        mdns_stop();
        stop_ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());
    }
    printf("stop_while_waiting_ms median %.1f max %.1f (20 runs)\n", percentile(stop_ms, 0.5),
           percentile(stop_ms, 1.0));

    if (mdns_start(on_record, nullptr, 30) < 0) return 1;

    // 2. The idle worker's cost.
    std::this_thread::sleep_for(300ms);
    double cpu0 = cpu_seconds();
    auto wall0 = clock_type::now();
    std::this_thread::sleep_for(10s);
    double idle = (cpu_seconds() - cpu0) /
                  std::chrono::duration<double>(clock_type::now() - wall0).count();
    printf("idle_worker_cpu %.4f%% of one core\n", idle * 100);

    // 3 and 4 from a peer: latency one datagram at a time, then a long stream.
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(5353);
    inet_pton(AF_INET, argv[2], &to.sin_addr);
    std::vector<bytes> answers;
    for (int d = 0; d < 4; d++) {
        char instance[64];
        snprintf(instance, sizeof instance, "Wemp Panel Unit %d (00:11:22:33:44:%02x)", d, d);
        answers.push_back(device_response(instance, "10.33.0.2"));
    }

    std::vector<double> latency_us;
    long rss_start = 0, rss_mid = 0, rss_end = 0;
    int sent_stream = 0;
    std::thread peer([&] {
        int s = peer_socket(argv[1]);
        if (s < 0) return;
        auto send_one = [&](const bytes &b) {
            sendto(s, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        };
        for (int i = 0; i < 2000; i++) {
            uint32_t before = callback_count.load();
            auto t0 = clock_type::now();
            send_one(answers[i % 4]);
            auto until = t0 + 1s;
            while (callback_count.load() == before && clock_type::now() < until) {
            }
            if (callback_count.load() != before)
                latency_us.push_back((last_callback_ns.load() - t0.time_since_epoch().count()) / 1e3);
            drain();
        }
        rss_start = rss_kib();
        for (int i = 0; i < 100000; i++) {
            send_one(answers[i % 4]);
            sent_stream++;
            if (i % 16 == 15) {  // keep within the socket's buffer
                auto until = clock_type::now() + 200ms;
                while (callback_count.load() < uint32_t(2000 + i - 8) && clock_type::now() < until)
                    drain();
            }
            drain();
            if (i == 10000) rss_mid = rss_kib();
        }
        std::this_thread::sleep_for(300ms);
        drain();
        rss_end = rss_kib();
        close(s);
    });
    peer.join();

    if (!latency_us.empty())
        printf("send_to_callback_us median %.1f p90 %.1f p99 %.1f (%zu datagrams)\n",
               percentile(latency_us, 0.5), percentile(latency_us, 0.9),
               percentile(latency_us, 0.99), latency_us.size());
    printf("stream: %d sent, %u records published in all, device list %d entries\n", sent_stream,
           callback_count.load(), device_list_count);
    printf("rss_kib before stream %ld, after 10k %ld, after 100k %ld\n", rss_start, rss_mid, rss_end);
    mdns_stop();
    return 0;
}
