// The multicast socket layer over the Windows Sockets platform, under Wine,
// in the namespace network of scripts/test-windows (LOCATOR_WIN_NET=1;
// elsewhere every case skips): w0 10.41.0.1/24 up, w1 10.41.1.1/24 down,
// x0..x23 10.42.N.1/24, x0 also 10.43.0.1/24; behind w0 a peer host (tests/win/peer.py) at
// 10.41.0.2/24 that also has 192.168.50.1 (no subnet of ours) and
// 169.254.7.7, and sends what it is asked to.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dns_message.h"
#include "mdns_sock.h"
#include "platform.h"

namespace
{

using Clock = std::chrono::steady_clock;

std::string text_of(uint32_t addr)
{
    char text[PLAT_ADDR_TEXT_SIZE];
    plat_inet_ntoa(addr, text);
    return text;
}

plat_sockaddr_in sockaddr_of(const char *addr, uint16_t port)
{
    plat_sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.family = PLAT_AF_INET;
    a.port = plat_htons(port);
    a.addr = plat_inet_addr(addr);
    return a;
}

struct MessageDeleter {
    void operator()(dns_message *m) const { dns_message_free(m); }
};

class SockWin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char *net = std::getenv("LOCATOR_WIN_NET");
        if (!net || std::strcmp(net, "1") != 0)
            GTEST_SKIP() << "needs the network of scripts/test-windows";
        dns_message *m = nullptr;
        ASSERT_EQ(dns_message_new(&m), 0);
        msg.reset(m);
        // The requests to the peer need the library while the layer is closed.
        uint16_t used = 0;
        ASSERT_EQ(plat_startup(0x0202, &used), 0);
        started = true;
    }
    void TearDown() override
    {
        if (control != PLAT_INVALID_SOCKET) plat_close(control);
        mdns_sock_close();
        if (started) plat_cleanup();
    }

    // One request to the peer (tests/win/peer.py) and its answer.
    std::string peer_request(const std::string &request)
    {
        if (control == PLAT_INVALID_SOCKET) {
            control = plat_udp_socket();
            EXPECT_NE(control, PLAT_INVALID_SOCKET);
            plat_sockaddr_in any = sockaddr_of("0.0.0.0", 0);
            EXPECT_EQ(plat_bind(control, &any), 0);
        }
        plat_sockaddr_in peer = sockaddr_of("10.41.0.2", 6000);
        EXPECT_EQ(plat_send_to(control, reinterpret_cast<const uint8_t *>(request.data()),
                               static_cast<int>(request.size()), &peer),
                  static_cast<int>(request.size()));
        plat_fd_set set;
        plat_fd_zero(&set);
        plat_fd_add(&set, control);
        if (plat_wait_readable(&set, 3000) != 1) {
            ADD_FAILURE() << "the peer did not answer " << request;
            return "";
        }
        std::vector<uint8_t> answer(8192);
        plat_datagram_info info;
        int n = plat_recv(control, answer.data(), static_cast<int>(answer.size()), &info);
        return std::string(reinterpret_cast<char *>(answer.data()), n > 0 ? n : 0);
    }

    // Has the peer send payload from source:port to dest:5353.
    void peer_send(const char *source, uint16_t port, const char *dest, const std::string &payload)
    {
        std::string request =
            std::string(source) + " " + std::to_string(port) + " " + dest + " " + payload;
        ASSERT_EQ(peer_request(request), "done");
    }

    // The next datagram the layer takes; dropped ones give 0 and are passed.
    int recv_next()
    {
        const auto end = Clock::now() + std::chrono::seconds(3);
        int n = 0;
        while (n == 0 && Clock::now() < end)
            n = mdns_sock_recv(msg.get());
        return n;
    }
    std::string received() const
    {
        return std::string(reinterpret_cast<const char *>(msg->buf), static_cast<size_t>(msg->len));
    }

    std::unique_ptr<dns_message, MessageDeleter> msg;
    plat_socket control = PLAT_INVALID_SOCKET;
    bool started = false;
};

TEST_F(SockWin, TenSocketsOfMoreThanTwentyInterfacesDownOneIncluded)
{
    ASSERT_EQ(mdns_sock_init(), 0);
    ASSERT_EQ(mdns_sock_count, 10);
    std::vector<std::string> opened;
    for (int i = 0; i < mdns_sock_count; i++)
        opened.push_back(text_of(mdns_sock_addr[i]));
    // Wine lists interfaces in the order they were made.
    EXPECT_EQ(opened[0], "10.41.0.1");
    EXPECT_EQ(opened[1], "10.41.1.1") << "a down interface flagged for multicast is used";
    for (const std::string &a : opened) {
        EXPECT_NE(a, "127.0.0.1");
        EXPECT_EQ(a.rfind("10.4", 0), 0u) << a;
    }
    // x0 is among the first ten adapters; its two addresses get one socket.
    const int on_x0 = static_cast<int>(std::count(opened.begin(), opened.end(), "10.42.0.1") +
                                       std::count(opened.begin(), opened.end(), "10.43.0.1"));
    EXPECT_EQ(on_x0, 1) << "one socket per adapter, not per address";
}

TEST_F(SockWin, SendLeavesOnceOnTheInterfaceFromPort5353ToTheGroup)
{
    ASSERT_EQ(peer_request("listen"), "done");
    ASSERT_EQ(mdns_sock_init(), 0);
    ASSERT_EQ(mdns_sock_count, 10);
    const uint8_t bytes[] = {
        0x12, 0x34, // id
        0x00, 0x00, // flags
        0x00, 0x00, // no question: the layer sends whatever it is given
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    };
    std::memcpy(msg->buf, bytes, sizeof bytes);
    msg->len = sizeof bytes;
    mdns_sock_send(msg.get());
    // Ten sockets send; only the one whose outgoing interface is w0 reaches
    // the peer.
    EXPECT_EQ(peer_request("heard"), "10.41.0.1 5353 123400000000000000000000");
}

struct SourceCase {
    const char *name;
    const char *source;
    uint16_t port;
    bool to_group; // else to w0's own address
    bool taken;
};

void PrintTo(const SourceCase &c, std::ostream *os)
{
    *os << c.name;
}

class SockWinSource : public SockWin, public ::testing::WithParamInterface<SourceCase>
{
};

// RFC 6762 6 and 11, with the destination address coming from IP_PKTINFO
// through WSARecvMsg. The case's datagram is on its way before the marker.
TEST_P(SockWinSource, OnlyDatagramsFromTheLinkAreTaken)
{
    const SourceCase &c = GetParam();
    ASSERT_EQ(mdns_sock_init(), 0);
    ASSERT_GT(mdns_sock_count, 0);

    peer_send(c.source, c.port, c.to_group ? "224.0.0.251" : "10.41.0.1", "case");
    peer_send("10.41.0.2", 5353, "10.41.0.1", "marker");

    std::vector<std::string> got;
    while (got.empty() || got.back() != "marker") {
        ASSERT_GT(recv_next(), 0) << "the marker never came";
        got.push_back(received());
    }
    if (c.taken) {
        // Under Wine a group datagram may reach every socket: at least once.
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got.front(), "case");
        EXPECT_EQ(text_of(mdns_peer_addr.addr), "10.41.0.2") << "peer of the last one";
    } else {
        EXPECT_EQ(got, (std::vector<std::string>{"marker"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SockWinSource,
    ::testing::Values(SourceCase{"UnicastFromOwnSubnet", "10.41.0.2", 5353, false, true},
                      SourceCase{"UnicastFromOtherPort", "10.41.0.2", 5354, false, false},
                      SourceCase{"GroupFromOtherPort", "10.41.0.2", 5354, true, false},
                      SourceCase{"UnicastFromOutsideTheSubnets", "192.168.50.1", 5353, false,
                                 false},
                      SourceCase{"UnicastFromLinkLocal", "169.254.7.7", 5353, false, true},
                      SourceCase{"GroupFromAnotherSubnet", "192.168.50.1", 5353, true, true}),
    [](const testing::TestParamInfo<SourceCase> &i) { return std::string(i.param.name); });

TEST_F(SockWin, SetUpAgainAfterCloseInTheSameProcess)
{
    // Each round starts and ends the sockets library once more.
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(mdns_sock_init(), 0);
        ASSERT_EQ(mdns_sock_count, 10);
        std::string payload = "r" + std::to_string(round);
        peer_send("10.41.0.2", 5353, "10.41.0.1", payload);
        ASSERT_GT(recv_next(), 0);
        EXPECT_EQ(received(), payload);
        mdns_sock_close();
        EXPECT_EQ(mdns_fds.count, 0u);
    }
}

} // namespace
