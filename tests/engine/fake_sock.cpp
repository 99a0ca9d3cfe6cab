#include "fake_sock.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "mdns_sock.h"

// The stand-in layer keeps the real layer's count of open sockets.
int mdns_sock_count;

namespace {

std::mutex mutex;
std::condition_variable changed;
std::deque<bytes> inbox;
std::vector<bytes> sent;
int init_rc;
int init_calls;
int close_calls;
uint64_t taken;     // datagrams handed to the worker
uint64_t returned;  // times the worker came back after taking one

constexpr auto recv_wait = std::chrono::milliseconds(100);

} // namespace

void fake_sock_reset(int rc)
{
    std::lock_guard<std::mutex> lock(mutex);
    inbox.clear();
    sent.clear();
    init_rc = rc;
    init_calls = close_calls = 0;
    taken = returned = 0;
}

void fake_sock_deliver(const bytes &datagram)
{
    std::lock_guard<std::mutex> lock(mutex);
    inbox.push_back(datagram);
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

int mdns_sock_init(void)
{
    std::lock_guard<std::mutex> lock(mutex);
    init_calls++;
    return init_rc;
}

int mdns_sock_recv(dns_message *msg)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (returned < taken) {
        returned++;
        changed.notify_all();
    }
    msg->len = 0;
    if (!changed.wait_for(lock, recv_wait, [] { return !inbox.empty(); })) return 0;
    bytes datagram = inbox.front();
    inbox.pop_front();
    taken++;
    std::memcpy(msg->buf, datagram.data(), datagram.size());
    msg->len = int32_t(datagram.size());
    return msg->len;
}

void mdns_sock_send(const dns_message *msg)
{
    std::lock_guard<std::mutex> lock(mutex);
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
}
