// The flood benchmark's subjects and its sender, one program with three
// roles, run by bench/flood.py inside namespaces it builds:
//   flood-bench send PEER_ADDR TO_ADDR START END THREADS   answers as fast as it can
//   flood-bench minimal START END                    poll() + one recvmsg each
//   flood-bench engine START END                     the engine, a consumer that takes every record
// START and END are CLOCK_MONOTONIC seconds: a subject counts what it takes
// between them and prints "records N".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_wire.h"
#include "discovery.h"

namespace
{

double now_s()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void sleep_until(double when)
{
    while (now_s() < when)
        usleep(1000);
}

int udp_5353(const char *bind_addr)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5353);
    a.sin_addr.s_addr = inet_addr(bind_addr);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) perror("bind");
    return s;
}

// Several sender threads, each with a socket of its own: one sender alone
// is slower than the receivers it is to flood.
int send_flood(const char *from, const char *to_text, double start, double end, int threads)
{
    std::vector<bytes> answers;
    for (int d = 0; d < 4; d++) {
        char instance[64];
        snprintf(instance, sizeof instance, "Wemp Panel Unit %d (00:11:22:33:44:%02x)", d, d);
        answers.push_back(device_response(instance, from));
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(5353);
    to.sin_addr.s_addr = inet_addr(to_text);
    std::atomic<long> sent{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; t++) {
        senders.emplace_back([&, t] {
            int s = udp_5353(from);
            sleep_until(start);
            long mine = 0;
            for (size_t i = size_t(t); now_s() < end; i++) {
                const bytes &b = answers[i % answers.size()];
                if (sendto(s, b.data(), b.size(), 0, reinterpret_cast<const sockaddr *>(&to),
                           sizeof to) > 0)
                    mine++;
            }
            sent += mine;
            close(s);
        });
    }
    for (std::thread &t : senders)
        t.join();
    printf("sent %ld datagrams of %zu bytes\n", sent.load(), answers[0].size());
    return 0;
}

// The minimal receiver: the same socket set-up as the
// engine's (buffer, packet info), poll() and then one recvmsg per datagram.
int minimal(double start, double end)
{
    int s = udp_5353("0.0.0.0");
    int buffer = 4 << 20, one = 1;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(s, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    uint8_t buf[1500];
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))];
    long counted = 0;
    for (;;) {
        pollfd p = {s, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            if (now_s() > end) break;
            continue;
        }
        sockaddr_in from{};
        iovec iov = {buf, sizeof buf};
        msghdr mh{};
        mh.msg_name = &from;
        mh.msg_namelen = sizeof from;
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = control;
        mh.msg_controllen = sizeof control;
        if (recvmsg(s, &mh, MSG_DONTWAIT) <= 0) continue;
        const double t = now_s();
        if (t > end) break;
        if (t >= start) counted++;
    }
    printf("records %ld\n", counted);
    return 0;
}

std::mutex wake_mutex;
std::condition_variable wake;
bool waiting_records;

int on_records(void *)
{
    {
        std::lock_guard<std::mutex> lock(wake_mutex);
        waiting_records = true;
    }
    wake.notify_one();
    return 0;
}

int engine(double start, double end)
{
    if (mdns_start(on_records, nullptr, MDNS_BURST_QUEUE_LEN) < 0) return 1;
    long counted = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(wake_mutex);
            wake.wait_for(lock, std::chrono::milliseconds(100), [] { return waiting_records; });
            waiting_records = false;
        }
        const double t = now_s();
        uint32_t read = mdns_ring_read.load(std::memory_order_relaxed);
        const uint32_t write = mdns_ring_write.load(std::memory_order_acquire);
        if (t >= start && t <= end) counted += long(write - read);
        mdns_ring_read.store(write, std::memory_order_release);
        mdns_ring_freed();
        if (t > end) break;
    }
    mdns_stop();
    printf("records %ld\n", counted);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    const std::string role = argc > 1 ? argv[1] : "";
    if (role == "send" && argc == 7)
        return send_flood(argv[2], argv[3], atof(argv[4]), atof(argv[5]), atoi(argv[6]));
    if (role == "minimal" && argc == 4) return minimal(atof(argv[2]), atof(argv[3]));
    if (role == "engine" && argc == 4) return engine(atof(argv[2]), atof(argv[3]));
    fprintf(stderr,
            "usage: %s send FROM TO START END THREADS | minimal START END | engine START END\n",
            argv[0]);
    return 2;
}
