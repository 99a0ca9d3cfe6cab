/*
 * Stands in for the socket layer with an in-process mailbox. The test queues datagrams through the
 * fake_sock_ calls, the engine's worker takes them in mdns_sock_recv, and mdns_sock_send keeps a
 * copy of each datagram the engine sends. All state sits behind one mutex, and deliveries and the
 * worker's returns notify one condition variable. The taken and returned counters let
 * fake_sock_wait_idle tell a datagram that was handled from one that was only removed from the
 * queue.
 */
#include "fake_sock.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "mdns_sock.h"

namespace
{

std::mutex mutex;
std::condition_variable changed;
std::deque<std::pair<bytes, int>> inbox; // datagram, hold in ms
std::vector<bytes> sent;
int init_rc;
int init_sockets;
int init_calls;
int close_calls;
int in_recv; // receives running now
int changes_while_waited_on;
uint64_t taken;    // datagrams handed to the worker
uint64_t returned; // times the worker came back after taking one

// An idle receive comes back with 0 after this long instead of blocking, so the caller regains
// control about ten times a second.
constexpr auto recv_wait = std::chrono::milliseconds(100);

} // namespace

int mdns_sock_count;
plat_sockaddr_in mdns_peer_addr; // no source known: addresses are chosen by order

// in_recv is left alone, because a receive still waiting lowers it itself when it ends.
void fake_sock_reset(int rc, int sockets)
{
    std::lock_guard<std::mutex> lock(mutex);
    inbox.clear();
    sent.clear();
    init_rc = rc;
    init_sockets = sockets;
    init_calls = close_calls = 0;
    changes_while_waited_on = 0;
    taken = returned = 0;
    mdns_sock_count = 0;
}

void fake_sock_set_init(int rc, int sockets)
{
    std::lock_guard<std::mutex> lock(mutex);
    init_rc = rc;
    init_sockets = sockets;
}

void fake_sock_deliver(const bytes &datagram, int hold_ms)
{
    std::lock_guard<std::mutex> lock(mutex);
    inbox.emplace_back(datagram, hold_ms);
    changed.notify_all();
}

void fake_sock_deliver_together(const std::vector<bytes> &datagrams)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (const bytes &d : datagrams)
        inbox.emplace_back(d, 0);
    changed.notify_all();
}

bool fake_sock_wait_idle()
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10),
                            [] { return inbox.empty() && returned == taken; });
}

std::vector<bytes> fake_sock_sent()
{
    std::lock_guard<std::mutex> lock(mutex);
    return sent;
}

int fake_sock_init_calls()
{
    std::lock_guard<std::mutex> lock(mutex);
    return init_calls;
}

int fake_sock_close_calls()
{
    std::lock_guard<std::mutex> lock(mutex);
    return close_calls;
}

int fake_sock_changes_while_waited_on()
{
    std::lock_guard<std::mutex> lock(mutex);
    return changes_while_waited_on;
}

int mdns_sock_init(void)
{
    std::lock_guard<std::mutex> lock(mutex);
    init_calls++;
    if (in_recv) changes_while_waited_on++;
    // Only a successful set-up opens sockets; a failing one leaves the count as it was.
    if (init_rc == 0) mdns_sock_count = init_sockets;
    return init_rc;
}

int mdns_sock_recv(dns_message *msg)
{
    std::unique_lock<std::mutex> lock(mutex);
    // A new call means the previous datagram is handled: after one take (taken 1, returned 0) this
    // makes returned 1 and wakes fake_sock_wait_idle.
    if (returned < taken) {
        returned++;
        changed.notify_all();
    }
    msg->len = 0;
    // Raised only around the wait, so set-ups and closes made during it are counted as changes
    // under a waiting worker.
    in_recv++;
    bool got = changed.wait_for(lock, recv_wait, [] { return !inbox.empty(); });
    in_recv--;
    if (!got) return 0;
    bytes datagram = inbox.front().first;
    int hold_ms = inbox.front().second;
    inbox.pop_front();
    taken++;
    if (hold_ms > 0) {
        // Unlocked while holding so the test, set-up and close can run meanwhile; the datagram is
        // already counted as taken, so waiting for idle lasts until the next receive.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
    }
    std::memcpy(msg->buf, datagram.data(), datagram.size());
    msg->len = int32_t(datagram.size());
    return msg->len;
}

int mdns_sock_pending(void)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Reports only whether anything waits, not how many.
    return inbox.empty() ? 0 : 1;
}

bool mdns_sock_on_local_subnet(uint32_t)
{
    return false;
}

void mdns_sock_send(const dns_message *msg)
{
    std::lock_guard<std::mutex> lock(mutex);
    // With no socket open, as after a failed set-up or a close, a send is dropped.
    if (mdns_sock_count == 0) return;
    sent.emplace_back(msg->buf, msg->buf + msg->len);
}

void mdns_sock_reply(const dns_message *msg)
{
    mdns_sock_send(msg);
}

void mdns_sock_close(void)
{
    std::lock_guard<std::mutex> lock(mutex);
    close_calls++;
    if (in_recv) changes_while_waited_on++;
    mdns_sock_count = 0;
}
