// Engine figures on a real (namespace) network: how fast stop returns, how
// long a datagram takes from a peer's send to the callback, what the idle
// worker costs, and whether memory stays flat under a long stream of
// answers, and the worker's throughput on one core under a flood, with the
// split of its time between the system calls and our own code. Run it
// through bench/engine_net.py, which builds the network.
//
// usage: engine-net-bench PEER_NETNS_PATH ENGINE_ADDRESS
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/syscall.h>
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
#include "mdns_sock.h"

namespace
{

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::atomic<int64_t> last_callback_ns{0};
std::atomic<uint32_t> callback_count{0};
std::atomic<long> worker_tid{0};

int on_record(void *)
{
    if (!worker_tid.load(std::memory_order_relaxed)) worker_tid = syscall(SYS_gettid);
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

// A thread's run time as the scheduler counts it, and the split of the tick
// samples between user and kernel mode.
struct thread_times {
    double run_s = 0;
    long user_ticks = 0, system_ticks = 0;
};

thread_times times_of(long tid)
{
    thread_times t;
    std::string base = "/proc/self/task/" + std::to_string(tid);
    std::ifstream sched(base + "/schedstat");
    long long run_ns = 0;
    sched >> run_ns;
    t.run_s = double(run_ns) / 1e9;
    std::ifstream stat(base + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command's closing parenthesis: state is field 3,
    // utime field 14, stime field 15.
    size_t at = all.rfind(')');
    if (at == std::string::npos) return t;
    std::vector<std::string> fields;
    std::string field;
    for (size_t i = at + 2; i <= all.size(); i++) {
        if (i == all.size() || all[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += all[i];
        }
    }
    if (fields.size() > 12) {
        t.user_ticks = std::stol(fields[11]);
        t.system_ticks = std::stol(fields[12]);
    }
    return t;
}

// Datagrams the kernel dropped on this namespace's sockets of port 5353.
long udp_drops_5353()
{
    std::ifstream udp("/proc/net/udp");
    std::string line;
    std::getline(udp, line);
    long drops = 0;
    while (std::getline(udp, line)) {
        char local[64] = {};
        long d = 0;
        // sl local rem st tx:rx tr:tm retr uid timeout inode ref pointer drops
        if (sscanf(line.c_str(), " %*s %63s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %ld", local,
                   &d) == 2 &&
            strstr(local, ":14E9"))
            drops += d;
    }
    return drops;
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
        stop_ms.push_back(
            std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());
    }
    printf("stop_while_waiting_ms median %.1f max %.1f (20 runs)\n", percentile(stop_ms, 0.5),
           percentile(stop_ms, 1.0));

    if (mdns_start(on_record, nullptr, 30) < 0) return 1;
    int rcvbuf = 0;
    socklen_t rcvbuf_len = sizeof rcvbuf;
    if (mdns_sock_count > 0)
        getsockopt((int)mdns_socks[0], SOL_SOCKET, SO_RCVBUF, &rcvbuf, &rcvbuf_len);
    std::string rmem_max;
    std::ifstream("/proc/sys/net/core/rmem_max") >> rmem_max;
    printf("receive buffer: %d bytes asked, the kernel reports %d (net.core.rmem_max %s)\n",
           int(MDNS_RECV_BUFFER), rcvbuf, rmem_max.c_str());

    // 2. The idle worker's cost.
    std::this_thread::sleep_for(300ms);
    double cpu0 = cpu_seconds();
    auto wall0 = clock_type::now();
    std::this_thread::sleep_for(10s);
    double idle =
        (cpu_seconds() - cpu0) / std::chrono::duration<double>(clock_type::now() - wall0).count();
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
                latency_us.push_back((last_callback_ns.load() - t0.time_since_epoch().count()) /
                                     1e3);
            drain();
        }
        rss_start = rss_kib();
        for (int i = 0; i < 100000; i++) {
            send_one(answers[i % 4]);
            sent_stream++;
            if (i % 16 == 15) { // keep within the socket's buffer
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
    printf("rss_kib before stream %ld, after 10k %ld, after 100k %ld\n", rss_start, rss_mid,
           rss_end);

    // 5. Throughput: the peer sends answers as fast as it can for a bounded
    // time and the consumer drains at once. The worker is one thread: its
    // figures are those of one core, and how busy it kept that core.
    std::atomic<bool> flooding{true};
    long flood_sent = 0;
    std::thread flooder([&] {
        int s = peer_socket(argv[1]);
        if (s < 0) return;
        auto end = clock_type::now() + 3s;
        for (long i = 0; i < 5000000 && clock_type::now() < end; i++) {
            const bytes &b = answers[size_t(i) % answers.size()];
            if (sendto(s, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) > 0)
                flood_sent++;
        }
        flooding = false;
        close(s);
    });
    long drops0 = udp_drops_5353();
    uint32_t records0 = callback_count.load();
    thread_times t0 = times_of(worker_tid.load());
    auto flood0 = clock_type::now();
    while (flooding)
        drain();
    thread_times t1 = times_of(worker_tid.load());
    auto flood1 = clock_type::now();
    uint32_t records1 = callback_count.load();
    flooder.join();
    std::this_thread::sleep_for(300ms); // the buffered rest
    drain();
    long drops = udp_drops_5353() - drops0;

    double wall = std::chrono::duration<double>(flood1 - flood0).count();
    double n = double(records1 - records0);
    double run_us = (t1.run_s - t0.run_s) * 1e6 / n;
    long user = t1.user_ticks - t0.user_ticks, sys = t1.system_ticks - t0.system_ticks;
    double user_share = user + sys > 0 ? double(user) / double(user + sys) : 0;
    printf("throughput: %.0f records/s on one core (%.0f records in %.2f s; %ld datagrams sent, "
           "%ld dropped by the kernel, %u published in all)\n",
           n / wall, n, wall, flood_sent, drops, callback_count.load());
    printf("worker per datagram: %.2f us on the core (%.0f%% busy), of which %.2f us in our code "
           "(user) and %.2f us in the system calls (kernel), from %ld+%ld ticks\n",
           run_us, (t1.run_s - t0.run_s) / wall * 100, run_us * user_share,
           run_us * (1 - user_share), user, sys);
    mdns_stop();
    return 0;
}
