// The whole engine on throw-away namespace networks whose interfaces come
// and go: a restart sets the sockets up from the interfaces as they are then,
// and after a failed start it is the start tried again. A hand-made device
// in a peer namespace answers every query it hears, once, to the group.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "device_wire.h"
#include "discovery.h"
#include "netns.h"

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char device_instance[] = "Wemp Panel Lobby (00:11:22:33:44:55)";
const char device_mac[] = "00:11:22:33:44:55";

int on_record(void *)
{
    return 0;
}

// A device on interface address `addr` of namespace `ns`: joined to the
// group there, it counts the queries it hears and answers each with one
// datagram to the group.
class Device
{
public:
    Device(const netns::Namespace &ns, const char *addr) : ns_(ns), addr_(addr)
    {
        thread_ = std::thread([this] { serve(); });
        auto until = Clock::now() + 30s;
        while (!ready_ && !failed_ && Clock::now() < until)
            std::this_thread::sleep_for(1ms);
    }
    ~Device()
    {
        stop_ = true;
        thread_.join();
    }
    bool ok() const { return ready_ && !failed_; }
    int queries() const { return queries_; }

private:
    void serve()
    {
        netns::Enter in(ns_);
        int fd = in.ok() && !netns::in_root_namespace() ? socket(AF_INET, SOCK_DGRAM, 0) : -1;
        if (fd < 0) {
            failed_ = true;
            return;
        }
        int one = 1;
        unsigned char off = 0;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(5353);
        ip_mreq mreq{};
        mreq.imr_multiaddr.s_addr = inet_addr("224.0.0.251");
        mreq.imr_interface.s_addr = inet_addr(addr_.c_str());
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &off, sizeof off) != 0 ||
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &mreq.imr_interface,
                       sizeof mreq.imr_interface) != 0 ||
            bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
            setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
            failed_ = true;
            close(fd);
            return;
        }
        const bytes answer = device_response(device_instance, addr_.c_str());
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(5353);
        group.sin_addr.s_addr = inet_addr("224.0.0.251");
        ready_ = true;
        while (!stop_) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            uint8_t buf[1500];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n < 12 || (buf[2] & 0x80)) continue; // answers are not queries
            queries_++;
            sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&group),
                   sizeof group);
        }
        close(fd);
    }

    const netns::Namespace &ns_;
    std::string addr_;
    std::thread thread_;
    std::atomic<bool> ready_{false}, failed_{false}, stop_{false};
    std::atomic<int> queries_{0};
};

class Restart : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!netns::unable_reason().empty()) return;
        host = std::make_unique<netns::Namespace>("eng");
        peer = std::make_unique<netns::Namespace>("dev");
    }
    void TearDown() override
    {
        mdns_stop();
        device.reset();
        peer.reset();
        host.reset();
    }

    // The link between the engine's host and the device's, both ends up.
    bool cable()
    {
        return host->add_veth("v1", *peer, "p1") && host->add_address("v1", "10.51.0.1/24") &&
               host->up("v1") && peer->add_address("p1", "10.51.0.2/24") && peer->up("p1") &&
               host->wait_ready("v1") && peer->wait_ready("p1");
    }
    bool plug_device()
    {
        device.reset();
        device = std::make_unique<Device>(*peer, "10.51.0.2");
        return device->ok();
    }

    // Takes every record published within `wait` (or until one arrives, which
    // ends the wait: the bound only fails a device that never answers);
    // returns the MAC texts taken.
    std::multiset<std::string> drain(std::chrono::milliseconds wait = 20000ms)
    {
        std::multiset<std::string> macs;
        auto until = Clock::now() + wait;
        while (Clock::now() < until) {
            uint32_t read = mdns_ring_read.load(std::memory_order_relaxed);
            if (read == mdns_ring_write.load(std::memory_order_acquire)) {
                if (!macs.empty()) break;
                std::this_thread::sleep_for(5ms);
                continue;
            }
            macs.insert(mdns_ring_base[read & mdns_ring_mask].mac);
            mdns_ring_read.store(read + 1, std::memory_order_release);
        }
        return macs;
    }

    // A restart that succeeds opens the one socket, and the query then sent
    // reaches the device once and brings its record.
    void expect_restart_lists_the_device()
    {
        ASSERT_EQ(mdns_restart(), 0);
        EXPECT_EQ(mdns_socket_count(), 1);
        ASSERT_EQ(mdns_send_query(), 0);
        EXPECT_EQ(drain(), std::multiset<std::string>{device_mac});
        EXPECT_EQ(device->queries(), 1) << "the record came from its one answer";
        // A second copy of the query would be close behind the first.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(device->queries(), 1) << "one query on the one interface";
    }

    std::unique_ptr<netns::Namespace> host, peer;
    std::unique_ptr<Device> device;
};

// The engine's thread goes into the host namespace; its sockets and its
// worker stay there.
#define ENTER_HOST()                                                                               \
    NETNS_SKIP_UNLESS_ABLE();                                                                      \
    ASSERT_TRUE(host && host->ok() && peer && peer->ok());                                         \
    netns::Enter in_host(*host);                                                                   \
    ASSERT_TRUE(in_host.ok());                                                                     \
    NETNS_GUARD_SOCKETS()

TEST_F(Restart, NoInterfaceAtStartThenOneAddedAndRestartedListsTheDevice)
{
    ENTER_HOST();
    ASSERT_EQ(mdns_start(on_record, nullptr, 30), 0);
    EXPECT_EQ(mdns_socket_count(), 0) << "running, with no interface";

    ASSERT_TRUE(cable());
    ASSERT_TRUE(plug_device());
    expect_restart_lists_the_device();
}

TEST_F(Restart, InterfaceDeletedAndCreatedAgainIsHeardAfterARestart)
{
    NETNS_SKIP_UNLESS_ABLE();
    ASSERT_TRUE(cable());
    ENTER_HOST();
    ASSERT_TRUE(plug_device());
    ASSERT_EQ(mdns_start(on_record, nullptr, 30), 0);
    ASSERT_EQ(mdns_send_query(), 0);
    ASSERT_EQ(drain(), std::multiset<std::string>{device_mac});

    // The same address on a new interface: the old socket's membership went
    // with the old one.
    ASSERT_TRUE(host->ip("link del v1"));
    ASSERT_TRUE(cable());
    ASSERT_TRUE(plug_device());
    expect_restart_lists_the_device();
}

TEST_F(Restart, PortHeldAtStartThenReleasedAndRestartedListsTheDevice)
{
    NETNS_SKIP_UNLESS_ABLE();
    ASSERT_TRUE(cable());
    ENTER_HOST();
    ASSERT_TRUE(plug_device());
    int holder = netns::hold_udp_port(5353);
    ASSERT_GE(holder, 0);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(mdns_start(on_record, nullptr, 30), -1);
    EXPECT_EQ(mdns_restart(), -1) << "still held";
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "mdns_sock_init failed, port 5353 already opened? rc: -6\n"
              "please stop the Bonjour service\n"
              "mdns_sock_init failed, port 5353 already opened? rc: -6\n"
              "please stop the Bonjour service\n");
    EXPECT_EQ(mdns_send_query(), -1);

    close(holder);
    expect_restart_lists_the_device();
}

} // namespace
