// The Windows Sockets platform layer, run under Wine. The socket cases open
// sockets, so they run only inside the namespace network that
// scripts/test-windows builds and names in LOCATOR_WIN_NET; elsewhere they
// skip. That network: w0 10.41.0.1/24 up, w1 10.41.1.1/24 down, and x0..x23
// at 10.42.N.1/24, so that the interface list is longer than 20 entries;
// x0 also has 10.43.0.1/24.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"

namespace
{

const char *const kUp = "10.41.0.1";
const char *const kDown = "10.41.1.1";
const char *const kGroup = "224.0.0.251";
const uint16_t kPort = 5353;

bool in_test_network()
{
    const char *net = std::getenv("LOCATOR_WIN_NET");
    return net && std::strcmp(net, "1") == 0;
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

std::string text_of(uint32_t addr)
{
    char text[PLAT_ADDR_TEXT_SIZE];
    plat_inet_ntoa(addr, text);
    return text;
}

class Winsock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        uint16_t used = 0;
        ASSERT_EQ(plat_startup(0x0202, &used), 0);
        ASSERT_EQ(used, 0x0202);
    }
    void TearDown() override
    {
        for (plat_socket s : sockets)
            plat_close(s);
        plat_cleanup();
    }
    plat_socket track(plat_socket s)
    {
        if (s != PLAT_INVALID_SOCKET) sockets.push_back(s);
        return s;
    }
    std::vector<plat_socket> sockets;
};

// Sockets that need the namespace network.
class WinsockNet : public Winsock
{
protected:
    void SetUp() override
    {
        if (!in_test_network()) GTEST_SKIP() << "needs the network of scripts/test-windows";
        Winsock::SetUp();
    }

    // The platform's interface list, copied; empty, with the failure
    // recorded, when it cannot be had.
    std::vector<plat_ifaddr> interfaces()
    {
        std::vector<plat_ifaddr> result;
        plat_socket scratch = plat_scratch_socket();
        if (scratch == PLAT_INVALID_SOCKET) {
            ADD_FAILURE() << "no scratch socket, error " << plat_last_error();
            return result;
        }
        plat_ifaddr *list = nullptr;
        int count = 0;
        int rc = plat_get_interfaces(scratch, &list, &count);
        plat_close(scratch);
        if (rc != 0) {
            ADD_FAILURE() << "no interface list, error " << plat_last_error();
            return result;
        }
        result.assign(list, list + count);
        plat_free_interfaces(list);
        return result;
    }

    // A socket set up as the socket layer sets up its own, except that our
    // own multicast comes back: the sender in these tests is this host.
    plat_socket mdns_socket(const char *ifaddr)
    {
        plat_socket s = track(plat_udp_socket());
        EXPECT_NE(s, PLAT_INVALID_SOCKET);
        EXPECT_EQ(plat_set_reuseaddr(s), 0);
        EXPECT_EQ(plat_set_multicast_loop(s, 1), 0);
        EXPECT_EQ(plat_set_multicast_if(s, plat_inet_addr(ifaddr)), 0);
        plat_sockaddr_in any = sockaddr_of("0.0.0.0", kPort);
        EXPECT_EQ(plat_bind(s, &any), 0);
        EXPECT_EQ(plat_add_membership(s, plat_inet_addr(kGroup), plat_inet_addr(ifaddr)), 0);
        return s;
    }

    // A sender whose multicast leaves on w0 and loops back to this host.
    plat_socket sender()
    {
        plat_socket s = track(plat_udp_socket());
        EXPECT_NE(s, PLAT_INVALID_SOCKET);
        EXPECT_EQ(plat_set_multicast_loop(s, 1), 0);
        EXPECT_EQ(plat_set_multicast_if(s, plat_inet_addr(kUp)), 0);
        plat_sockaddr_in local = sockaddr_of(kUp, 0);
        EXPECT_EQ(plat_bind(s, &local), 0);
        return s;
    }

    void send(plat_socket s, const char *to, size_t len, uint8_t fill)
    {
        std::vector<uint8_t> bytes(len, fill);
        plat_sockaddr_in dest = sockaddr_of(to, kPort);
        ASSERT_EQ(plat_send_to(s, bytes.data(), static_cast<int>(len), &dest),
                  static_cast<int>(len));
    }

    // Waits up to a second for s alone to become readable.
    bool readable(plat_socket s, int timeout_ms = 1000)
    {
        plat_fd_set set;
        plat_fd_zero(&set);
        plat_fd_add(&set, s);
        return plat_wait_readable(&set, timeout_ms) == 1 && plat_fd_isset(&set, s);
    }
};

// ---- no network needed -------------------------------------------------------

TEST(WinAddressText, ConvertsLikeInetAddr)
{
    struct Case {
        const char *text;
        uint8_t bytes[4]; // in memory, network order
    } cases[] = {
        {"0.0.0.0", {0, 0, 0, 0}},         // the any-address
        {"224.0.0.251", {224, 0, 0, 251}}, // the mDNS group
        {"10.41.0.1", {10, 41, 0, 1}},
        {"255.255.255.255", {255, 255, 255, 255}},
    };
    for (const Case &c : cases) {
        uint32_t addr = plat_inet_addr(c.text);
        EXPECT_EQ(std::memcmp(&addr, c.bytes, 4), 0) << c.text;
        EXPECT_EQ(text_of(addr), c.text);
    }
    EXPECT_EQ(plat_inet_addr("not an address"), 0xffffffffu);
}

TEST_F(Winsock, StartupReportsTheVersionInUse)
{
    // SetUp asked for 2.2 and checked it; an older request is honoured as asked.
    uint16_t used = 0;
    ASSERT_EQ(plat_startup(0x0101, &used), 0);
    EXPECT_EQ(used, 0x0101);
    plat_cleanup();
}

TEST_F(Winsock, WaitOnNoSocketStillWaits)
{
    // select rejects an empty set at once; the worker must not spin on it.
    plat_fd_set set;
    plat_fd_zero(&set);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(plat_wait_readable(&set, 100), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));
}

// The option really is set: a larger request is reported larger. (Windows
// reports what was asked; Wine over Linux twice that, up to rmem_max.)
TEST_F(Winsock, ReceiveBufferIsSetAndReported)
{
    plat_socket s = track(plat_udp_socket());
    ASSERT_NE(s, PLAT_INVALID_SOCKET);
    int small = plat_set_recv_buffer(s, 16 * 1024);
    int large = plat_set_recv_buffer(s, 128 * 1024);
    EXPECT_GE(small, 16 * 1024);
    EXPECT_GT(large, small);
}

// ---- inside the namespace network -------------------------------------------

TEST_F(WinsockNet, InterfaceListLongerThanTwentyEntriesIsReadWhole)
{
    const std::vector<plat_ifaddr> list = interfaces();
    ASSERT_GT(list.size(), 20u);

    bool up = false, down = false, loopback = false;
    int extra = 0;
    for (const plat_ifaddr &e : list) {
        std::string addr = text_of(e.addr);
        if (addr == kUp) {
            up = true;
            EXPECT_EQ(text_of(e.netmask), "255.255.255.0");
            EXPECT_TRUE(e.flags & PLAT_IFF_UP);
            EXPECT_TRUE(e.flags & PLAT_IFF_MULTICAST);
            EXPECT_FALSE(e.flags & (PLAT_IFF_LOOPBACK | PLAT_IFF_POINTTOPOINT));
        } else if (addr == kDown) {
            // Down, but flagged for multicast: the socket layer uses it.
            down = true;
            EXPECT_FALSE(e.flags & PLAT_IFF_UP);
            EXPECT_TRUE(e.flags & PLAT_IFF_MULTICAST);
        } else if (addr == "127.0.0.1") {
            loopback = true;
            EXPECT_TRUE(e.flags & PLAT_IFF_LOOPBACK);
        } else if (addr.rfind("10.42.", 0) == 0) {
            extra++;
        }
    }
    EXPECT_TRUE(up);
    EXPECT_TRUE(down);
    EXPECT_TRUE(loopback);
    EXPECT_EQ(extra, 24);
}

// The socket layer opens one socket per adapter by this index; without it
// an adapter with two addresses would send every query twice.
TEST_F(WinsockNet, EveryAddressCarriesItsAdaptersIndex)
{
    std::vector<std::pair<std::string, uint32_t>> indexes;
    for (const plat_ifaddr &e : interfaces())
        indexes.emplace_back(text_of(e.addr), e.index);
    ASSERT_FALSE(indexes.empty());
    auto index_of = [&](const std::string &addr) {
        for (const auto &[a, index] : indexes)
            if (a == addr) return index;
        ADD_FAILURE() << addr << " not listed";
        return uint32_t{0};
    };

    for (const auto &[addr, index] : indexes)
        EXPECT_NE(index, 0u) << addr;
    EXPECT_EQ(index_of("10.42.0.1"), index_of("10.43.0.1")) << "two addresses of x0";
    EXPECT_NE(index_of("10.41.0.1"), index_of("10.41.1.1")) << "w0 and w1";
    EXPECT_NE(index_of("10.42.0.1"), index_of("10.42.1.1")) << "x0 and x1";
    EXPECT_NE(index_of("10.41.0.1"), index_of("127.0.0.1")) << "w0 and loop-back";
}

TEST_F(WinsockNet, DestinationTellsGroupFromUnicast)
{
    plat_socket rx = mdns_socket(kUp);
    plat_socket tx = sender();
    struct Case {
        const char *to;
        const char *dest;
    } cases[] = {
        {kGroup, kGroup}, // multicast: from the link whatever the source
        {kUp, kUp},       // unicast to our own address
    };
    for (const Case &c : cases) {
        send(tx, c.to, 12, 0x5a);
        ASSERT_TRUE(readable(rx)) << c.to;
        uint8_t buf[1500];
        plat_datagram_info info;
        ASSERT_EQ(plat_recv(rx, buf, sizeof buf, &info), 12) << c.to;
        EXPECT_EQ(buf[0], 0x5a);
        EXPECT_EQ(text_of(info.dest_addr), c.dest);
        EXPECT_EQ(info.source.family, PLAT_AF_INET);
        EXPECT_EQ(text_of(info.source.addr), kUp);
        EXPECT_NE(info.source.port, 0);
    }
}

TEST_F(WinsockNet, DatagramLongerThanTheBufferIsReportedAndLost)
{
    plat_socket rx = mdns_socket(kUp);
    plat_socket tx = sender();
    struct Case {
        size_t len;
        int expected;
    } cases[] = {
        {1500, 1500},                // fits exactly: whole
        {1501, PLAT_RECV_TRUNCATED}, // one byte too many: lost
        {9000, PLAT_RECV_TRUNCATED},
    };
    for (const Case &c : cases) {
        send(tx, kUp, c.len, 0xa5);
        send(tx, kUp, 3, 0x33); // the next datagram, to show the long one is gone
        ASSERT_TRUE(readable(rx));
        std::vector<uint8_t> buf(1500 + 16, 0);
        plat_datagram_info info;
        EXPECT_EQ(plat_recv(rx, buf.data(), 1500, &info), c.expected) << c.len;
        if (c.expected == 1500) {
            EXPECT_EQ(buf[0], 0xa5);
            EXPECT_EQ(buf[1499], 0xa5);
            EXPECT_EQ(buf[1500], 0); // nothing written past the limit
        }
        ASSERT_TRUE(readable(rx));
        EXPECT_EQ(plat_recv(rx, buf.data(), 1500, &info), 3) << "after " << c.len;
        EXPECT_EQ(buf[0], 0x33);
    }
}

TEST_F(WinsockNet, ReadySocketsKeepTheOrderOfTheSet)
{
    // Two sockets on the same port; a unicast datagram reaches one of them,
    // so each gets its own port here.
    plat_socket a = track(plat_udp_socket());
    plat_socket b = track(plat_udp_socket());
    plat_sockaddr_in pa = sockaddr_of(kUp, 5361);
    plat_sockaddr_in pb = sockaddr_of(kUp, 5362);
    ASSERT_EQ(plat_bind(a, &pa), 0);
    ASSERT_EQ(plat_bind(b, &pb), 0);
    plat_socket tx = sender();
    uint8_t byte = 1;
    // b first, then a: the set still lists a before b.
    ASSERT_EQ(plat_send_to(tx, &byte, 1, &pb), 1);
    ASSERT_EQ(plat_send_to(tx, &byte, 1, &pa), 1);
    ASSERT_TRUE(readable(a));
    ASSERT_TRUE(readable(b));

    plat_fd_set set;
    plat_fd_zero(&set);
    plat_fd_add(&set, a);
    plat_fd_add(&set, b);
    ASSERT_EQ(plat_wait_readable(&set, 100), 2);
    ASSERT_EQ(set.count, 2u);
    EXPECT_EQ(set.fds[0], a);
    EXPECT_EQ(set.fds[1], b);
}

TEST_F(WinsockNet, NothingWithinTheWaitEmptiesTheSet)
{
    plat_socket rx = mdns_socket(kUp);
    plat_fd_set set;
    plat_fd_zero(&set);
    plat_fd_add(&set, rx);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(plat_wait_readable(&set, 100), 0);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(set.count, 0u);
    EXPECT_GE(waited, std::chrono::milliseconds(80));
    EXPECT_LT(waited, std::chrono::seconds(2));
}

} // namespace
