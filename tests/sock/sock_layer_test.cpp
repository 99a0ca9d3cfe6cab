// The socket layer's logic over a stand-in platform: set-up codes and
// messages, interfaces that refuse a step, the receive filter and waits, send
// and close. Nothing here touches a real socket.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif
#include <cstring>
#include <string>
#include <vector>

#include "alloc_seam.h"
#include "fake_platform.h"
#include "mdns_sock.h"

namespace
{

// The flags of an ordinary usable interface. Tests add LOOPBACK or POINTTOPOINT to it, or drop
// bits, to make an interface be skipped.
const uint32_t MCAST_UP = PLAT_IFF_UP | PLAT_IFF_BROADCAST | PLAT_IFF_MULTICAST;

// Network order, the same as the fake platform stores.
uint32_t addr(const char *text)
{
    return inet_addr(text);
}

std::string nth_addr(int i)
{
    return "10.0." + std::to_string(i) + ".1";
}

class SockLayer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every test starts from the default script with no sockets and the clock at 1000.
        fake::reset();
        msg = new dns_message();
    }
    void TearDown() override
    {
        // Close also runs after tests that already closed, so a second close must leave the counts
        // alone, as the version test checks for cleanups.
        mdns_sock_close();
        delete msg;
    }
    void add_ifaces(int n, uint32_t flags = MCAST_UP)
    {
        for (int i = 0; i < n; i++)
            fake::state.ifaces.push_back({flags, nth_addr(i), "255.255.255.0"});
    }
    std::vector<std::string> socket_addrs() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < mdns_sock_count; i++) {
            in_addr a;
            // The layer's sockets in their order, in network order like the fake's addresses.
            a.s_addr = mdns_sock_addr[i];
            out.push_back(inet_ntoa(a));
        }
        return out;
    }
    // init with stdout and stderr captured.
    int init_captured()
    {
        // Only init's output is captured; messages from later calls are not collected.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int rc = mdns_sock_init();
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return rc;
    }
    // sock is the fake ordinal. It is the same as the layer's socket index only while no socket
    // before it was refused.
    void queue(int sock, fake::Datagram d) { fake::state.sockets[(size_t)sock].inbox.push_back(d); }

    dns_message *msg = nullptr;
    std::string out, err;
};

// ---- set-up -----------------------------------------------------------------

struct StepCase {
    const char *name;
    fake::Step step;
    int code;
    // The start of the stderr line, before ": " and the error text.
    const char *message;
};

// Shows the message as the parameter in gtest's output.
void PrintTo(const StepCase &c, std::ostream *os)
{
    *os << c.message;
}

class SockSetupStep : public SockLayer, public ::testing::WithParamInterface<StepCase>
{
};

// The engine prints these numbers ("rc: -6"): they are the layer's interface.
static_assert(MDNS_SOCK_ESTARTUP == -1 && MDNS_SOCK_ESOCKET == -1 && MDNS_SOCK_EREUSEADDR == -2 &&
                  MDNS_SOCK_ELOOP == -3 && MDNS_SOCK_EINTERFACE == -5 && MDNS_SOCK_EBIND == -6 &&
                  MDNS_SOCK_EMEMBERSHIP == -7,
              "set-up codes");

TEST_P(SockSetupStep, RefusedStepOnTheOnlyInterfaceGivesItsCodeAndMessage)
{
    const StepCase &c = GetParam();
    add_ifaces(1);
    fake::state.fail_at[0] = c.step;
    EXPECT_EQ(init_captured(), c.code);
    // rfind at position 0 checks that err starts with the message and ": ". The error text after
    // that is not checked here.
    EXPECT_EQ(err.rfind(std::string(c.message) + ": ", 0), 0u) << err;
    EXPECT_EQ(out, "");
    EXPECT_EQ(mdns_sock_count, 0);
    EXPECT_EQ(mdns_fds.count, 0u);
    // Even the socket whose later step failed is closed, not only left out of the layer's list.
    EXPECT_EQ(fake::open_sockets(), 0) << "the socket whose step failed is closed";
}

INSTANTIATE_TEST_SUITE_P(
    Codes, SockSetupStep,
    ::testing::Values(
        StepCase{"Socket", fake::SOCKET, MDNS_SOCK_ESOCKET, "Opening datagram socket error"},
        StepCase{"ReuseAddr", fake::REUSEADDR, MDNS_SOCK_EREUSEADDR, "Setting SO_REUSEADDR error"},
        StepCase{"MulticastLoop", fake::MULTICAST_LOOP, MDNS_SOCK_ELOOP,
                 "Setting IP_MULTICAST_LOOP error"},
        StepCase{"MulticastIf", fake::MULTICAST_IF, MDNS_SOCK_EINTERFACE,
                 "Setting local interface error"},
        StepCase{"Bind", fake::BIND, MDNS_SOCK_EBIND, "Binding datagram socket error"},
        StepCase{"Membership", fake::MEMBERSHIP, MDNS_SOCK_EMEMBERSHIP,
                 "Adding multicast group error"}),
    [](const testing::TestParamInfo<StepCase> &i) { return std::string(i.param.name); });

// The middle of three interfaces refuses membership. Its message is printed, but init still
// returns 0 because two sockets open.
TEST_F(SockLayer, OneInterfaceRefusingMembershipDoesNotStopTheOthers)
{
    add_ifaces(3);
    fake::state.fail_at[1] = fake::MEMBERSHIP;
    EXPECT_EQ(init_captured(), 0);
    EXPECT_EQ(err, "Adding multicast group error: Invalid argument\n");
    EXPECT_EQ(socket_addrs(), (std::vector<std::string>{nth_addr(0), nth_addr(2)}));
    // The fake's socket 1 is closed, and the layer's list closes up: its second socket is the
    // fake's socket 2.
    EXPECT_FALSE(fake::state.sockets[1].open);
    EXPECT_EQ(fake::open_sockets(), 2);
    ASSERT_EQ(mdns_fds.count, 2u);
    // The master set holds the layer's sockets in the same order.
    EXPECT_EQ(mdns_fds.fds[0], mdns_socks[0]);
    EXPECT_EQ(mdns_fds.fds[1], mdns_socks[1]);
}

TEST_F(SockLayer, RefusedReceiveBufferStillOpensTheSocketSilently)
{
    add_ifaces(2);
    // A refused receive buffer is not a set-up failure and prints nothing.
    fake::state.fail_at[0] = fake::RECV_BUFFER;
    EXPECT_EQ(init_captured(), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(out, "");
    EXPECT_EQ(socket_addrs(), (std::vector<std::string>{nth_addr(0), nth_addr(1)}));
}

TEST_F(SockLayer, NoSocketOpenedGivesTheFirstFailureCode)
{
    add_ifaces(3);
    fake::state.fail_at[0] = fake::BIND;
    fake::state.fail_at[1] = fake::MEMBERSHIP;
    fake::state.fail_at[2] = fake::SOCKET;
    // -6 is the bind code from ordinal 0, the first interface to fail. The later failures are
    // printed, but their codes are not returned.
    EXPECT_EQ(init_captured(), -6);
    EXPECT_NE(err.find("Binding datagram socket error"), std::string::npos);
    EXPECT_NE(err.find("Adding multicast group error"), std::string::npos);
    EXPECT_NE(err.find("Opening datagram socket error"), std::string::npos);
    EXPECT_EQ(mdns_sock_count, 0);
    EXPECT_EQ(fake::open_sockets(), 0);
}

// The interface list's allocations at start: the list itself (its block, its
// node pool, its first node), then one node per interface. A failed one is
// never used: without a list there is no socket, and an append that fails
// ends the list where it is. Nothing is kept either way.
struct AllocCase {
    const char *name;
    // The argument to alloc_seam::fail_nth; 0 lets every allocation succeed.
    int fail_nth;
    int rc;
    // How many sockets open, and so how many interfaces were listed before the failure.
    int sockets;
};

void PrintTo(const AllocCase &c, std::ostream *os)
{
    *os << c.name;
}

class SockAllocFailure : public SockLayer, public ::testing::WithParamInterface<AllocCase>
{
};

TEST_P(SockAllocFailure, FailedListAllocationIsCheckedAndFreesEverything)
{
    const AllocCase &c = GetParam();
    add_ifaces(3);
    alloc_seam::fail_nth(c.fail_nth);
    EXPECT_EQ(init_captured(), c.rc);
    // Disarmed before the checks so that a countdown not yet reached cannot hit later allocations
    // or TearDown.
    alloc_seam::fail_nth(0);
    EXPECT_EQ(mdns_sock_count, c.sockets);
    EXPECT_EQ(fake::open_sockets(), c.sockets);
    std::vector<std::string> first;
    for (int i = 0; i < c.sockets; i++)
        first.push_back(nth_addr(i));
    EXPECT_EQ(socket_addrs(), first) << "the interfaces listed before the failure";
    // Whatever failed, init frees every block of the interface list before it returns.
    EXPECT_EQ(alloc_seam::live(), 0) << "the list is freed";
}

// With three interfaces, allocations 1 to 3 build the list and 4 to 6 append one interface each.
// Failing 5 leaves a list of one interface and one socket. Failing any of 1 to 3 gives -1 and
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Allocations, SockAllocFailure,
    ::testing::Values(AllocCase{"ListBlock", 1, -1, 0}, AllocCase{"NodePool", 2, -1, 0},
                      AllocCase{"FirstNode", 3, -1, 0}, AllocCase{"FirstAppend", 4, 0, 0},
                      AllocCase{"SecondAppend", 5, 0, 1}, AllocCase{"ThirdAppend", 6, 0, 2},
                      AllocCase{"None", 0, 0, 3}),
    [](const testing::TestParamInfo<AllocCase> &i) { return std::string(i.param.name); });

TEST_F(SockLayer, RefusedInterfaceDoesNotTakeOneOfTheTenPlaces)
{
    add_ifaces(12);
    fake::state.fail_at[2] = fake::MULTICAST_IF;
    EXPECT_EQ(init_captured(), 0);
    std::vector<std::string> want;
    for (int i = 0; i <= 10; i++)
        if (i != 2) want.push_back(nth_addr(i));
    EXPECT_EQ(socket_addrs(), want);
    // Eleven sockets were asked for, but the refused one was closed.
    EXPECT_EQ(fake::open_sockets(), 10);
}

TEST_F(SockLayer, MoreThanTwentyInterfacesStillGiveTheFirstTen)
{
    add_ifaces(25);
    EXPECT_EQ(init_captured(), 0);
    EXPECT_EQ(out, "");
    std::vector<std::string> want;
    for (int i = 0; i < 10; i++)
        want.push_back(nth_addr(i));
    EXPECT_EQ(socket_addrs(), want);
    // With no refusals, ordinals 10 to 24 are never asked for: creation stops once ten sockets are
    // open.
    EXPECT_EQ(fake::state.sockets.size(), 10u) << "no socket is tried beyond the tenth";
}

TEST_F(SockLayer, OnlyMulticastInterfacesThatAreNeitherLoopbackNorPointToPointQualify)
{
    struct {
        uint32_t flags;
        bool used;
    } cases[] = {
        {MCAST_UP, true},
        {PLAT_IFF_MULTICAST, true}, // down and without broadcast: still used
        {MCAST_UP | PLAT_IFF_LOOPBACK, false},
        {MCAST_UP | PLAT_IFF_POINTTOPOINT, false},
        {PLAT_IFF_UP | PLAT_IFF_BROADCAST, false}, // no multicast
        {0, false},
    };
    std::vector<std::string> want;
    int i = 0;
    for (const auto &c : cases) {
        fake::state.ifaces.push_back({c.flags, nth_addr(i), "255.255.255.0"});
        // The expected addresses keep the order the interfaces were listed in.
        if (c.used) want.push_back(nth_addr(i));
        i++;
    }
    EXPECT_EQ(init_captured(), 0);
    EXPECT_EQ(socket_addrs(), want);
}

TEST_F(SockLayer, EachSocketIsSetUpForItsOwnInterface)
{
    add_ifaces(2);
    ASSERT_EQ(init_captured(), 0);
    ASSERT_EQ(fake::state.sockets.size(), 2u);
    for (int i = 0; i < 2; i++) {
        const fake::Socket &k = fake::state.sockets[(size_t)i];
        SCOPED_TRACE(i);
        EXPECT_TRUE(k.reuseaddr);
        // The receive buffer size is asked for on every socket.
        EXPECT_EQ(k.recv_buffer, MDNS_RECV_BUFFER);
        // Multicast loop is set to off, not left at -1, which would mean it was never set.
        EXPECT_EQ(k.multicast_loop, 0);
        EXPECT_EQ(k.multicast_if, addr(nth_addr(i).c_str()));
        ASSERT_TRUE(k.bound);
        EXPECT_EQ(k.bound_to.family, PLAT_AF_INET);
        EXPECT_EQ(k.bound_to.port, htons(5353));
        // Each socket is bound to the any address on 5353. Its own interface is named only through
        // the multicast interface and the membership.
        EXPECT_EQ(k.bound_to.addr, 0u);
        ASSERT_EQ(k.groups.size(), 1u);
        EXPECT_EQ(k.groups[0].first, addr("224.0.0.251"));
        EXPECT_EQ(k.groups[0].second, addr(nth_addr(i).c_str()));
        // Each socket keeps its interface's netmask, which the receive filter needs.
        EXPECT_EQ(mdns_sock_mask[i], addr("255.255.255.0"));
    }
    EXPECT_EQ(mdns_group_addr.family, PLAT_AF_INET);
    EXPECT_EQ(mdns_group_addr.port, htons(5353));
    EXPECT_EQ(mdns_group_addr.addr, addr("224.0.0.251"));
    const uint8_t zero[8] = {};
    // The padding of the group address must be all zero.
    EXPECT_EQ(memcmp(mdns_group_addr.zero, zero, 8), 0);
}

TEST_F(SockLayer, LibraryThatWillNotStartGivesMinusOneAndOpensNothing)
{
    add_ifaces(1);
    // A library that will not start gives ESTARTUP with no socket, and close afterwards calls no
    // cleanup.
    fake::state.startup_rc = 10091;
    EXPECT_EQ(init_captured(), MDNS_SOCK_ESTARTUP);
    EXPECT_TRUE(fake::state.sockets.empty());
    mdns_sock_close();
    EXPECT_EQ(fake::state.cleanups, 0) << "no clean-up for a start that failed";
}

TEST_F(SockLayer, WrongLibraryVersionIsCleanedUpOnceAndGivesMinusOne)
{
    add_ifaces(1);
    // A library that starts with a version other than the one asked for is refused. Init cleans it
    // up once, and close does not clean it up again.
    fake::state.version_given = 0x0101;
    EXPECT_EQ(init_captured(), MDNS_SOCK_ESTARTUP);
    EXPECT_TRUE(fake::state.sockets.empty());
    EXPECT_EQ(fake::state.cleanups, 1);
    mdns_sock_close();
    EXPECT_EQ(fake::state.cleanups, 1);
}

TEST_F(SockLayer, FailedEnumerationPrintsTheErrorAndSetsUpWithNoSocket)
{
    struct {
        bool scratch_fails;
        const char *line;
    } cases[] = {
        {true, "Failed to get a socket. Error 10055\n"},
        {false, "Failed calling WSAIoctl: Error 10055\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // The loop reuses one fixture, so each case resets the fake and closes the layer at its
        // end.
        fake::reset();
        add_ifaces(2);
        fake::state.scratch_fails = c.scratch_fails;
        fake::state.enumeration_fails = true;
        // A failed enumeration still counts as a successful set-up, with no sockets.
        EXPECT_EQ(init_captured(), 0);
        EXPECT_EQ(out, c.line);
        EXPECT_EQ(err, "");
        EXPECT_EQ(mdns_sock_count, 0);
        // The scratch socket is never left open, whichever step failed.
        EXPECT_FALSE(fake::state.scratch_open);
        mdns_sock_close();
    }
}

// ---- receiving ----------------------------------------------------------------

TEST_F(SockLayer, ReceiveWithNoSocketWaitsItsHundredMilliseconds)
{
    // With no interfaces there is no socket to wait on, so receive sleeps 100 ms and clears len.
    ASSERT_EQ(init_captured(), 0);
    msg->len = 77;
    EXPECT_EQ(mdns_sock_recv(msg), 0);
    EXPECT_EQ(msg->len, 0);
    EXPECT_EQ(fake::state.sleeps, std::vector<int>{100});
}

TEST_F(SockLayer, FailedWaitSleepsOutTheRestOfTheHundredMilliseconds)
{
    struct {
        int fails_after;
        std::vector<int> sleeps;
    } cases[] = {{0, {100}}, {30, {70}}, {100, {}}, {250, {}}};
    add_ifaces(1);
    ASSERT_EQ(init_captured(), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fails_after);
        fake::state.sleeps.clear();
        fake::state.wait_fails_after_ms = c.fails_after;
        EXPECT_EQ(mdns_sock_recv(msg), 0);
        EXPECT_EQ(fake::state.sleeps, c.sleeps);
    }
}

TEST_F(SockLayer, NothingArrivingGivesZeroAfterOneWait)
{
    add_ifaces(2);
    ASSERT_EQ(init_captured(), 0);
    EXPECT_EQ(mdns_sock_recv(msg), 0);
    EXPECT_EQ(msg->len, 0);
    // The fake wait moved the clock by the timeout; no sleep was added.
    EXPECT_EQ(fake::state.waits, 1);
    EXPECT_TRUE(fake::state.sleeps.empty());
    // The fake shrinks whatever set it is given to the ready ones, and this count shows the
    // shrinking did not reach mdns_fds.
    EXPECT_EQ(mdns_fds.count, 2u) << "the master set survives the wait";
}

struct FilterCase {
    const char *name;
    const char *source;
    // The sender's port, in host order.
    uint16_t port;
    const char *dest;
    bool taken;
};

void PrintTo(const FilterCase &c, std::ostream *os)
{
    *os << c.name;
}

class SockReceiveFilter : public SockLayer, public ::testing::WithParamInterface<FilterCase>
{
};

// Sockets on 10.0.0.1/24 and 192.168.5.9/16. RFC 6762 6 and 11.
TEST_P(SockReceiveFilter, DatagramIsTakenOnlyFromTheLink)
{
    const FilterCase &c = GetParam();
    fake::state.ifaces.push_back({MCAST_UP, "10.0.0.1", "255.255.255.0"});
    fake::state.ifaces.push_back({MCAST_UP, "192.168.5.9", "255.255.0.0"});
    ASSERT_EQ(init_captured(), 0);
    queue(1, {{0xab, 0xcd, 0xef}, c.source, c.port, c.dest, 0});
    int n = mdns_sock_recv(msg);
    if (c.taken) {
        EXPECT_EQ(n, 3);
        EXPECT_EQ(msg->len, 3);
        EXPECT_EQ(msg->buf[2], 0xef);
        EXPECT_EQ(mdns_peer_addr.addr, addr(c.source));
        EXPECT_EQ(mdns_peer_addr.port, htons(c.port));
    } else {
        EXPECT_EQ(n, 0);
        EXPECT_EQ(msg->len, 0);
        // Nothing was taken since init, so the peer is still zero.
        EXPECT_EQ(mdns_peer_addr.addr, 0u) << "a dropped datagram is no peer";
    }
    EXPECT_TRUE(fake::state.sockets[1].inbox.empty()) << "read either way";
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SockReceiveFilter,
    ::testing::Values(
        FilterCase{"GroupFromOwnSubnet", "10.0.0.7", 5353, "224.0.0.251", true},
        FilterCase{"GroupFromForeignSubnet", "172.20.1.2", 5353, "224.0.0.251", true},
        FilterCase{"GroupFromOtherPort", "10.0.0.7", 5354, "224.0.0.251", false},
        FilterCase{"GroupFromLegacyResolverPort", "10.0.0.7", 53000, "224.0.0.251", false},
        FilterCase{"UnicastFromOwnSubnet", "10.0.0.7", 5353, "10.0.0.1", true},
        FilterCase{"UnicastFromSecondSocketsWiderSubnet", "192.168.200.3", 5353, "10.0.0.1", true},
        FilterCase{"UnicastFromJustOutsideSubnet", "10.0.1.7", 5353, "10.0.0.1", false},
        FilterCase{"UnicastFromForeignSubnet", "172.20.1.2", 5353, "10.0.0.1", false},
        FilterCase{"UnicastFromLinkLocal", "169.254.33.4", 5353, "10.0.0.1", true},
        FilterCase{"UnicastFromLinkLocalEdge", "169.254.255.255", 5353, "10.0.0.1", true},
        FilterCase{"UnicastFromNextToLinkLocal", "169.255.0.1", 5353, "10.0.0.1", false},
        FilterCase{"UnicastFromLinkLocalOtherPort", "169.254.33.4", 5300, "10.0.0.1", false},
        FilterCase{"OtherGroupCountsAsUnicast", "172.20.1.2", 5353, "224.0.0.252", false},
        FilterCase{"UnknownDestinationCountsAsUnicast", "172.20.1.2", 5353, "0.0.0.0", false}),
    [](const testing::TestParamInfo<FilterCase> &i) { return std::string(i.param.name); });

TEST_F(SockLayer, DroppedDatagramKeepsThePeerOfTheLastOneTaken)
{
    add_ifaces(1);
    ASSERT_EQ(init_captured(), 0);
    queue(0, {{1}, "10.0.0.7", 5353, "224.0.0.251", 0});
    queue(0, {{2}, "10.0.0.8", 5354, "224.0.0.251", 0});
    // The second datagram is from port 5354, so it is dropped and the peer stays the first one's.
    EXPECT_EQ(mdns_sock_recv(msg), 1);
    EXPECT_EQ(mdns_sock_recv(msg), 0);
    EXPECT_EQ(mdns_peer_addr.addr, addr("10.0.0.7"));
}

TEST_F(SockLayer, FailedOrOverlongReadGivesMinusOne)
{
    add_ifaces(1);
    ASSERT_EQ(init_captured(), 0);
    // 1501 bytes is one more than fits, so 1500 is the largest datagram taken. A scripted error
    // and a datagram too long both give -1, and the receive after them still works.
    queue(0, {std::vector<uint8_t>(1501, 0x5a), "10.0.0.7", 5353, "224.0.0.251", 0});
    queue(0, {{}, "10.0.0.7", 5353, "224.0.0.251", PLAT_RECV_ERROR});
    queue(0, {std::vector<uint8_t>(1500, 0x5a), "10.0.0.7", 5353, "224.0.0.251", 0});
    EXPECT_EQ(mdns_sock_recv(msg), -1);
    EXPECT_EQ(mdns_sock_recv(msg), -1);
    EXPECT_EQ(mdns_sock_recv(msg), 1500);
    EXPECT_EQ(msg->len, 1500);
}

TEST_F(SockLayer, TwoReadySocketsAreReadInOpeningOrderOnePerCall)
{
    add_ifaces(3);
    ASSERT_EQ(init_captured(), 0);
    // Queued to socket 2 first, yet socket 1 is read first: order follows the sockets, not the
    // arrival.
    queue(2, {{3}, "10.0.2.7", 5353, "224.0.0.251", 0});
    queue(1, {{2}, "10.0.1.7", 5353, "224.0.0.251", 0});
    EXPECT_EQ(mdns_sock_recv(msg), 1);
    EXPECT_EQ(msg->buf[0], 2);
    EXPECT_EQ(mdns_sock_recv(msg), 1);
    EXPECT_EQ(msg->buf[0], 3);
    EXPECT_EQ(mdns_sock_recv(msg), 0);
}

// A sender that keeps one interface's socket always ready must not hide the
// datagrams of the others: one socket gives at most a batch before the next
// ready socket has its turn, and the round of ready sockets costs one wait.
TEST_F(SockLayer, FloodOnOneSocketLeavesTheOthersTheirTurn)
{
    add_ifaces(3);
    ASSERT_EQ(init_captured(), 0);
    // More datagrams than one batch holds, on socket 0 only.
    const int flood = MDNS_RECV_BATCH + 5;
    for (int n = 0; n < flood; n++)
        queue(0, {{uint8_t(n)}, "10.0.0.7", 5353, "224.0.0.251", 0});
    queue(1, {{101}, "10.0.1.7", 5353, "224.0.0.251", 0});
    queue(2, {{102}, "10.0.2.7", 5353, "224.0.0.251", 0});
    std::vector<int> got, expected;
    for (int n = 0; n < MDNS_RECV_BATCH; n++)
        expected.push_back(n);
    expected.push_back(101);
    expected.push_back(102);
    // After the first batch from socket 0 and one datagram each from sockets 1 and 2, the five
    // left on socket 0 come in a second round.
    for (int n = MDNS_RECV_BATCH; n < flood; n++)
        expected.push_back(n);
    for (size_t call = 0; call < expected.size(); call++) {
        ASSERT_EQ(mdns_sock_recv(msg), 1);
        got.push_back(msg->buf[0]);
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(fake::state.waits, 2) << "one wait per round of ready sockets";
    // Three batch reads in the first round, one per ready socket, and one for the five left over.
    EXPECT_EQ(fake::state.batch_reads, 4);
}

// Each datagram of a batch keeps its own result and its own sender, the
// address a reply and the device's address are taken from.
TEST_F(SockLayer, EachDatagramOfABatchKeepsItsResultAndSender)
{
    add_ifaces(1);
    ASSERT_EQ(init_captured(), 0);
    const struct {
        fake::Datagram d;
        int result;
        const char *peer; // null: mdns_peer_addr stays as it was
    } cases[] = {
        {{{1}, "10.0.0.7", 5353, "224.0.0.251", 0}, 1, "10.0.0.7"},
        {{std::vector<uint8_t>(1501, 0x5a), "10.0.0.8", 5353, "224.0.0.251", 0}, -1, nullptr},
        {{{2, 2}, "10.0.0.9", 5353, "10.0.0.1", 0}, 2, "10.0.0.9"},
        {{{3}, "10.0.0.10", 5354, "224.0.0.251", 0}, 0, nullptr}, // not from a responder
        {{{4}, "10.9.0.10", 5353, "10.0.0.1", 0}, 0, nullptr},    // unicast from off the link
        {{std::vector<uint8_t>(1500, 0x5b), "10.0.0.11", 5353, "224.0.0.251", 0},
         1500,
         "10.0.0.11"},
    };
    // All six are queued before the first receive, so one batch read takes them and later calls
    // hand them out one at a time.
    for (const auto &c : cases)
        queue(0, c.d);
    // A fresh fixture's peer address is zero.
    std::string peer = "0.0.0.0";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.d.source);
        EXPECT_EQ(mdns_sock_recv(msg), c.result);
        // len follows the result, -1 and 0 included.
        EXPECT_EQ(msg->len, c.result);
        if (c.result > 0) {
            EXPECT_EQ(msg->buf[0], c.d.bytes[0]);
        }
        if (c.peer) peer = c.peer;
        EXPECT_EQ(mdns_peer_addr.addr, addr(peer.c_str()));
    }
    EXPECT_EQ(fake::state.batch_reads, 1);
    // Once the batch is used up, the next receive finds nothing.
    EXPECT_EQ(mdns_sock_recv(msg), 0);
}

// The worker asks whether a datagram waits before it hands records on; the
// answer must never make it wait, and a yes must hold for the next receive.
TEST_F(SockLayer, PendingTellsWhetherTheNextReceiveHasADatagramWithoutWaiting)
{
    add_ifaces(2);
    ASSERT_EQ(init_captured(), 0);
    // Nothing is queued, so the answer is no.
    EXPECT_EQ(mdns_sock_pending(), 0);
    queue(1, {{1}, "10.0.1.7", 5353, "224.0.0.251", 0});
    queue(1, {{2}, "10.0.1.7", 5353, "224.0.0.251", 0});
    queue(0, {{3}, "10.0.0.7", 5353, "224.0.0.251", 0});
    EXPECT_EQ(mdns_sock_pending(), 1);
    EXPECT_EQ(mdns_sock_pending(), 1) << "asking again changes nothing";
    std::vector<int> got;
    for (int call = 0; call < 3; call++) {
        EXPECT_EQ(mdns_sock_pending(), 1);
        ASSERT_EQ(mdns_sock_recv(msg), 1);
        got.push_back(msg->buf[0]);
    }
    // Socket 0's datagram comes first even though it was queued last; within socket 1 the order is
    // kept.
    EXPECT_EQ(got, (std::vector<int>{3, 1, 2}));
    EXPECT_EQ(mdns_sock_pending(), 0);
    // A fake wait that finds nothing adds its timeout, so the unchanged clock shows the ask that
    // found nothing waited with a timeout of zero.
    EXPECT_EQ(fake::state.now_ms, 1000u) << "no wait took time";
    EXPECT_EQ(fake::state.waits, 3) << "the asks that found the batches empty";
}

// A second address on an interface that already has a socket would send
// every query twice there and take every group datagram twice; its subnet is
// still local. Addresses whose interface the platform does not name keep a
// socket each.
TEST_F(SockLayer, SecondAddressOfAnInterfaceGetsNoSocketButItsSubnetStaysLocal)
{
    // The same interface index 3 on two addresses: only the first gets a socket.
    fake::state.ifaces.push_back({MCAST_UP, "10.0.0.1", "255.255.255.0", 3});
    fake::state.ifaces.push_back({MCAST_UP, "192.168.9.1", "255.255.255.0", 3});
    // Unicast answers go to our query's source: not to a link-local one.
    fake::state.ifaces.push_back({MCAST_UP, "169.254.1.1", "255.255.0.0", 4});
    fake::state.ifaces.push_back({MCAST_UP, "10.0.1.1", "255.255.255.0", 4});
    // Index 0 does not name an interface, so each of these keeps its own socket.
    fake::state.ifaces.push_back({MCAST_UP, "10.0.2.1", "255.255.255.0", 0});
    fake::state.ifaces.push_back({MCAST_UP, "10.0.3.1", "255.255.255.0", 0});
    ASSERT_EQ(init_captured(), 0);
    EXPECT_EQ(socket_addrs(),
              (std::vector<std::string>{"10.0.0.1", "10.0.1.1", "10.0.2.1", "10.0.3.1"}));

    const struct {
        const char *source;
        bool taken;
    } unicasts[] = {
        {"192.168.9.7", true},   // the second address's subnet
        {"192.168.10.7", false}, // next to it
        {"10.0.1.9", true},      // the other interface
    };
    for (const auto &u : unicasts) {
        queue(1, {{7}, u.source, 5353, "10.0.1.1", 0});
        EXPECT_EQ(mdns_sock_recv(msg), u.taken ? 1 : 0) << u.source;
    }
}

// ---- sending and closing --------------------------------------------------------

TEST_F(SockLayer, SendGoesOnceToTheGroupOnEverySocket)
{
    add_ifaces(3);
    ASSERT_EQ(init_captured(), 0);
    const uint8_t query[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
    memcpy(msg->buf, query, sizeof query);
    // The next byte is set so that sending more than len would show in the recorded bytes.
    msg->buf[sizeof query] = 0xee; // beyond len: must not go out
    msg->len = sizeof query;
    mdns_sock_send(msg);
    for (const fake::Socket &k : fake::state.sockets) {
        ASSERT_EQ(k.sent.size(), 1u);
        EXPECT_EQ(k.sent[0].bytes, std::vector<uint8_t>(query, query + sizeof query));
        EXPECT_EQ(k.sent[0].to.addr, addr("224.0.0.251"));
        EXPECT_EQ(k.sent[0].to.port, htons(5353));
        EXPECT_EQ(k.sent[0].to.family, PLAT_AF_INET);
    }
}

TEST_F(SockLayer, ReplyGoesToTheSenderOfTheLastDatagram)
{
    add_ifaces(2);
    ASSERT_EQ(init_captured(), 0);
    // A unicast to the first socket's own address from a sender on its subnet.
    queue(0, {{9}, "10.0.0.7", 5353, "10.0.0.1", 0});
    ASSERT_EQ(mdns_sock_recv(msg), 1);
    // The reply goes out on every socket, to the address and port of the last datagram taken.
    mdns_sock_reply(msg);
    for (const fake::Socket &k : fake::state.sockets) {
        ASSERT_EQ(k.sent.size(), 1u);
        EXPECT_EQ(k.sent[0].to.addr, addr("10.0.0.7"));
        EXPECT_EQ(k.sent[0].to.port, htons(5353));
    }
}

TEST_F(SockLayer, CloseLeavesTheLayerAsAtStartSoItCanBeSetUpAgain)
{
    add_ifaces(3);
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        // Clearing the sockets restarts ordinals and handles at 0 and 1000, so queue(0) reaches
        // this round's first socket.
        fake::state.sockets.clear();
        ASSERT_EQ(init_captured(), 0);
        ASSERT_EQ(mdns_sock_count, 3);
        queue(0, {{1}, "10.0.0.7", 5353, "224.0.0.251", 0});
        ASSERT_EQ(mdns_sock_recv(msg), 1);
        mdns_sock_close();
        EXPECT_EQ(fake::open_sockets(), 0);
        EXPECT_EQ(mdns_sock_count, 0);
        EXPECT_EQ(mdns_fds.count, 0u);
        EXPECT_EQ(mdns_read_fds.count, 0u);
        EXPECT_EQ(mdns_peer_addr.addr, 0u);
        EXPECT_EQ(mdns_group_addr.addr, 0u);
        EXPECT_EQ(mdns_wsa_version, 0);
        // Each close matches the round's startup with a cleanup.
        EXPECT_EQ(fake::state.startups, fake::state.cleanups);
        msg->len = 5;
        // After close there is no socket left to send on, so no socket records anything.
        mdns_sock_send(msg);
        for (const fake::Socket &k : fake::state.sockets)
            EXPECT_TRUE(k.sent.empty()) << "nothing is sent after close";
    }
    // Each round starts the library again.
    EXPECT_EQ(fake::state.startups, 3);
}

} // namespace
