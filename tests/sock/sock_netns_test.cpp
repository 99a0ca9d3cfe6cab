// The socket layer over the real platform, inside throw-away network
// namespaces: a host namespace runs the layer, peer namespaces on veth links
// send to it and listen to it. Nothing here runs in the machine's own
// network; without root every test is skipped.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "mdns_sock.h"
#include "netns.h"

namespace
{

using bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Converts a network-order IPv4 address to dotted text. inet_ntoa writes into one static buffer,
// but the std::string copies it at once, so results of earlier calls stay as they were.
std::string text_of(uint32_t a)
{
    in_addr in;
    in.s_addr = a;
    return inet_ntoa(in);
}

// Reads the layer's global count and address array in index order. Callers that do not rely on
// that order compare the result as a set.
std::vector<std::string> socket_addrs()
{
    std::vector<std::string> out;
    for (int i = 0; i < mdns_sock_count; i++)
        out.push_back(text_of(mdns_sock_addr[i]));
    return out;
}

// A datagram socket opened inside `ns` (it stays there), bound to
// bind_addr:port, sending multicast out of the interface with address
// mcast_if. -1 on failure or when `ns` turned out to be the root namespace.
int peer_socket(const netns::Namespace &ns, const char *bind_addr, uint16_t port,
                const char *mcast_if)
{
    // The Enter guard moves this thread into `ns` only for this function's scope, while the socket
    // keeps the namespace it was made in. The root check refuses to make a socket even when Enter
    // reports success, so no peer socket is ever opened in the machine's own network.
    netns::Enter in(ns);
    if (!in.ok() || netns::in_root_namespace()) return -1;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = inet_addr(bind_addr);
    in_addr ifa;
    ifa.s_addr = inet_addr(mcast_if);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &ifa, sizeof ifa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A listener on port 5353 in `ns`, joined to the group on interface address
// `ifaddr`, reporting destination addresses.
int peer_listener(const netns::Namespace &ns, const char *ifaddr)
{
    int fd = peer_socket(ns, "0.0.0.0", 5353, ifaddr);
    if (fd < 0) return -1;
    ip_mreq mreq{};
    mreq.imr_multiaddr.s_addr = inet_addr("224.0.0.251");
    mreq.imr_interface.s_addr = inet_addr(ifaddr);
    int one = 1;
    // IP_PKTINFO makes recvmsg attach the destination address. listen_once stores it in
    // Heard::dest, which lets a test tell a group send from a unicast one.
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Succeeds only when sendto reports that the whole payload went out; a short or failed send gives
// false. The port defaults to 5353, the one the layer listens on.
bool send_from(int fd, const bytes &payload, const char *to, uint16_t port = 5353)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = inet_addr(to);
    return sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr *>(&sa),
                  sizeof sa) == (ssize_t)payload.size();
}

// One received datagram with the sender and the destination as dotted text. dest stays empty
// unless the socket has IP_PKTINFO on, as peer_listener sets it.
struct Heard {
    bytes payload;
    std::string source;
    uint16_t source_port = 0;
    std::string dest;
};

// One datagram within timeout_ms, or false.
bool listen_once(int fd, int timeout_ms, Heard *heard)
{
    // poll returns 1 only when the descriptor is readable in time; a timeout (0) and an error (-1)
    // both give false, and nothing is read.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return false;
    // 2048 bytes is more than the largest datagram these tests send (1501), so the peer side never
    // truncates what it hears.
    uint8_t buf[2048];
    sockaddr_in from{};
    iovec iov{buf, sizeof buf};
    // Room for exactly one in_pktinfo control message, aligned for cmsghdr so the CMSG macros can
    // walk it.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr mh{};
    mh.msg_name = &from;
    mh.msg_namelen = sizeof from;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &mh, 0);
    if (n < 0) return false;
    heard->payload.assign(buf, buf + n);
    heard->source = text_of(from.sin_addr.s_addr);
    heard->source_port = ntohs(from.sin_port);
    // Only the IP_PKTINFO message is used. memcpy copies it out because CMSG_DATA need not be
    // aligned for in_pktinfo.
    for (cmsghdr *c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo pi;
            memcpy(&pi, CMSG_DATA(c), sizeof pi);
            heard->dest = text_of(pi.ipi_addr.s_addr);
        }
    return true;
}

class SockNetns : public ::testing::Test
{
protected:
    // When namespaces cannot be made, the fixture returns with host and msg left null. Every test
    // then skips through NETNS_SKIP_UNLESS_ABLE before it touches either of them.
    void SetUp() override
    {
        if (!netns::unable_reason().empty()) return;
        host = std::make_unique<netns::Namespace>("host");
        msg = std::make_unique<dns_message>();
    }
    // The layer's sockets and the peer descriptors are closed before the namespaces that hold them
    // are destroyed, and the peers go before the host their veth links attach to. mdns_sock_close
    // runs here even when a test already closed the layer or never set it up.
    void TearDown() override
    {
        mdns_sock_close();
        for (int fd : fds)
            close(fd);
        peers.clear();
        host.reset();
    }

    // The reference stays valid while the vector grows, because the vector holds unique_ptrs and
    // the Namespace objects themselves never move.
    netns::Namespace &peer(const std::string &tag)
    {
        peers.push_back(std::make_unique<netns::Namespace>(tag));
        return *peers.back();
    }
    // A veth link from the host (host_dev, host_cidr) to `to` (peer_dev, peer_cidr), both up.
    bool link(netns::Namespace &to, const std::string &host_dev, const std::string &host_cidr,
              const std::string &peer_dev, const std::string &peer_cidr)
    {
        // The steps short-circuit, so the first failure stops the rest and gives false. Both ends
        // must report ready before any socket is opened, so that the layer's interface enumeration
        // sees the addresses.
        return to.ok() && host->add_veth(host_dev, to, peer_dev) &&
               host->add_address(host_dev, host_cidr) && host->up(host_dev) &&
               to.add_address(peer_dev, peer_cidr) && to.up(peer_dev) &&
               host->wait_ready(host_dev) && to.wait_ready(peer_dev);
    }
    // Records the descriptor for TearDown to close and passes a negative value through unchanged,
    // so the ASSERT_GE that follows still catches the failure.
    int keep(int fd)
    {
        if (fd >= 0) fds.push_back(fd);
        return fd;
    }
    // Calls receive until it gives something other than 0, for at most 20 s.
    int recv_next()
    {
        // A 0 from mdns_sock_recv means nothing arrived during its own wait of about 100 ms, so
        // this loops up to about 200 times. A positive length or -1 ends the loop at once, and a 0
        // after 20 s is returned as it is.
        const auto end = Clock::now() + std::chrono::seconds(20);
        int n = 0;
        while (n == 0 && Clock::now() < end)
            n = mdns_sock_recv(msg.get());
        return n;
    }
    // Waits until the layer's socket i has a datagram waiting, without taking it.
    static bool layer_socket_ready(int i)
    {
        // Polls with a 20 s limit but reads nothing, so the datagram stays queued for
        // mdns_sock_recv. Tests use this to make sure data is waiting before they send something
        // else or call receive.
        pollfd p{(int)mdns_socks[i], POLLIN, 0};
        return poll(&p, 1, 20000) == 1;
    }
    std::string received() const
    {
        // Copies exactly msg->len bytes. It is only called after a positive receive result, so the
        // length is never negative here.
        return std::string(reinterpret_cast<const char *>(msg->buf), (size_t)msg->len);
    }

    // The namespace the layer runs in, reached through ENTER_HOST.
    std::unique_ptr<netns::Namespace> host;
    // Peer namespaces made through peer(), owned by the fixture until TearDown.
    std::vector<std::unique_ptr<netns::Namespace>> peers;
    // Peer-side and probe descriptors gathered by keep(), all closed in TearDown.
    std::vector<int> fds;
    // The one message buffer that send and receive work on. received() reads it after each
    // receive.
    std::unique_ptr<dns_message> msg;
};

// Every test body starts its socket work with this: the thread moves into
// the host namespace, and nothing goes on if it is still in the root one.
#define ENTER_HOST()                                                                               \
    NETNS_SKIP_UNLESS_ABLE();                                                                      \
    ASSERT_TRUE(host && host->ok());                                                               \
    netns::Enter in_host(*host);                                                                   \
    ASSERT_TRUE(in_host.ok());                                                                     \
    NETNS_GUARD_SOCKETS()

// Takes the string's characters without a terminating NUL, so "after" becomes 5 bytes, which
// matches recv_next() returning 5.
bytes payload_of(const std::string &s)
{
    return bytes(s.begin(), s.end());
}

// ---- interfaces -----------------------------------------------------------------

TEST_F(SockNetns, OneSocketPerQualifyingInterfaceSkippingLoopbackAndPointToPoint)
{
    NETNS_SKIP_UNLESS_ABLE();
    netns::Namespace &a = peer("a");
    ASSERT_TRUE(link(a, "v1", "10.1.1.1/24", "p1", "10.1.1.2/24"));
    // Down, but flagged for multicast: used.
    ASSERT_TRUE(host->add_veth("v2", a, "p2") && host->add_address("v2", "10.1.2.1/24"));
    // Point-to-point (a tun device): skipped.
    ASSERT_TRUE(host->add_tun("tun0") && host->add_address("tun0", "10.1.3.1/24"));
    // Up but not flagged for multicast: skipped.
    ASSERT_TRUE(link(a, "v4", "10.1.4.1/24", "p4", "10.1.4.2/24"));
    // link() brought v4 up with the multicast flag set; clearing the flag afterwards leaves v4 up
    // but not flagged for multicast.
    ASSERT_TRUE(host->set_multicast("v4", false));
    // lo is up with 127.0.0.1: skipped.
    ENTER_HOST();

    // Of the five interfaces only v1 and v2 qualify. The addresses are compared as a set because
    // the socket order follows the enumeration and is not fixed here.
    ASSERT_EQ(mdns_sock_init(), 0);
    std::vector<std::string> got = socket_addrs();
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()),
              (std::set<std::string>{"10.1.1.1", "10.1.2.1"}));
    EXPECT_EQ(mdns_sock_count, 2);
    // The descriptor set holds one entry per socket opened, so its count matches mdns_sock_count.
    EXPECT_EQ(mdns_fds.count, 2u);
}

// Linux keeps at most net.core.rmem_max of what is asked and reports twice
// what it keeps. The test reads the limit and changes no sysctl.
TEST_F(SockNetns, EverySocketGetsTheLargestReceiveBufferThePlatformAllows)
{
    NETNS_SKIP_UNLESS_ABLE();
    netns::Namespace &a = peer("a");
    ASSERT_TRUE(link(a, "v1", "10.1.1.1/24", "p1", "10.1.1.2/24"));
    ENTER_HOST();
    std::string limit_text;
    // std::stol reads the leading number and stops at the newline that cat prints after it.
    ASSERT_EQ(netns::run("cat /proc/sys/net/core/rmem_max", &limit_text), 0);
    long limit = std::stol(limit_text);

    ASSERT_EQ(mdns_sock_init(), 0);
    // Only v1 and lo exist in the host, so exactly one socket is expected.
    ASSERT_EQ(mdns_sock_count, 1);
    for (int i = 0; i < mdns_sock_count; i++) {
        int got = 0;
        socklen_t len = sizeof got;
        ASSERT_EQ(getsockopt((int)mdns_socks[i], SOL_SOCKET, SO_RCVBUF, &got, &len), 0);
        // Whatever the layer asks for is capped at the limit and then reported doubled. For
        // example, asking for more than a limit of 1000 would read back 2000.
        EXPECT_EQ(got, 2 * std::min<long>(MDNS_RECV_BUFFER, limit)) << "rmem_max " << limit;
    }
}

class SockNetnsMany : public SockNetns, public ::testing::WithParamInterface<int>
{
};

TEST_P(SockNetnsMany, AtMostTenSocketsHoweverManyInterfaces)
{
    // Builds n tap devices, each with address 10.2.i.1/24, in one ip batch and leaves them down.
    // As v2 in the first test shows, being down does not keep an interface out.
    const int n = GetParam();
    NETNS_SKIP_UNLESS_ABLE();
    std::vector<std::string> lines;
    std::set<std::string> made;
    for (int i = 0; i < n; i++) {
        const std::string dev = "t" + std::to_string(i);
        const std::string a = "10.2." + std::to_string(i) + ".1";
        lines.push_back("tuntap add dev " + dev + " mode tap");
        lines.push_back("addr add " + a + "/24 dev " + dev);
        made.insert(a);
    }
    ASSERT_TRUE(host->ip_batch(lines));
    ENTER_HOST();

    // stdout is captured because the layer prints when its enumeration fails; an empty capture
    // means it did not.
    testing::internal::CaptureStdout();
    ASSERT_EQ(mdns_sock_init(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the enumeration failed";
    // However many qualify, the layer stops at ten sockets. The ten must be distinct and each one
    // of the taps, so none is opened twice and none is lo.
    EXPECT_EQ(mdns_sock_count, 10);
    std::vector<std::string> got = socket_addrs();
    std::set<std::string> distinct(got.begin(), got.end());
    EXPECT_EQ(distinct.size(), 10u);
    for (const std::string &a : got)
        EXPECT_TRUE(made.count(a)) << a;
}

// 12 qualifying; 25 is more than the 20 a fixed enumeration buffer holds.
INSTANTIATE_TEST_SUITE_P(Interfaces, SockNetnsMany, ::testing::Values(12, 25),
                         [](const testing::TestParamInfo<int> &i) {
                             // Names the instances "12Interfaces" and "25Interfaces".
                             return std::to_string(i.param) + "Interfaces";
                         });

TEST_F(SockNetns, PortHeldExclusivelyGivesBindingErrorAndMinusSix)
{
    NETNS_SKIP_UNLESS_ABLE();
    netns::Namespace &a = peer("a");
    ASSERT_TRUE(link(a, "v1", "10.1.1.1/24", "p1", "10.1.1.2/24"));
    // Two links make the layer try two sockets, so the expected error text below appears once per
    // interface.
    ASSERT_TRUE(link(a, "v2", "10.1.2.1/24", "p2", "10.1.2.2/24"));
    ENTER_HOST();
    // Another program's socket on 5353 without address reuse.
    ASSERT_GE(keep(netns::hold_udp_port(5353)), 0);

    // The two identical lines show that the layer tries every interface instead of stopping at the
    // first bind failure. It still returns MDNS_SOCK_EBIND and keeps no socket.
    testing::internal::CaptureStderr();
    int rc = mdns_sock_init();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, MDNS_SOCK_EBIND);
    EXPECT_EQ(err, "Binding datagram socket error: Address already in use\n"
                   "Binding datagram socket error: Address already in use\n");
    EXPECT_EQ(mdns_sock_count, 0);
}

// ---- sending --------------------------------------------------------------------

TEST_F(SockNetns, SendLeavesOnceOnEveryInterfaceFromPort5353ToTheGroup)
{
    NETNS_SKIP_UNLESS_ABLE();
    netns::Namespace &a = peer("a");
    netns::Namespace &b = peer("b");
    ASSERT_TRUE(link(a, "v1", "10.1.1.1/24", "p1", "10.1.1.2/24"));
    ASSERT_TRUE(link(b, "v2", "10.1.2.1/24", "p2", "10.1.2.2/24"));
    // Each listener is made inside its peer namespace by peer_listener, before this thread moves
    // into the host.
    int listen_a = keep(peer_listener(a, "10.1.1.2"));
    int listen_b = keep(peer_listener(b, "10.1.2.2"));
    ASSERT_GE(listen_a, 0);
    ASSERT_GE(listen_b, 0);
    ENTER_HOST();
    ASSERT_EQ(mdns_sock_init(), 0);
    ASSERT_EQ(mdns_sock_count, 2);

    // A twelve-byte header, then the name _http._tcp.local as length-prefixed labels (5, 4, 5),
    // then type and class.
    const bytes query = {
        0x00, 0x00, // id
        0x00, 0x00, // flags: standard query
        0x00, 0x01, // one question
        0x00, 0x00, // answers
        0x00, 0x00, // authorities
        0x00, 0x00, // additionals
        0x05, '_',  'h', 't', 't', 'p', 0x04, '_', 't', 'c', 'p', 0x05, 'l', 'o', 'c', 'a', 'l',
        0x00,       // end of name
        0x00, 0x0c, // type PTR
        0x00, 0x01, // class IN
    };
    std::copy(query.begin(), query.end(), msg->buf);
    // A marker byte just past len; if send used more than len bytes, the listeners would hear a
    // longer payload.
    msg->buf[query.size()] = 0xee; // beyond len: must not go out
    msg->len = (int32_t)query.size();
    mdns_sock_send(msg.get());

    // Pairs each listener with the host address its datagram must come from.
    struct {
        int fd;
        const char *host_addr;
    } links[] = {{listen_a, "10.1.1.1"}, {listen_b, "10.1.2.1"}};
    for (const auto &l : links) {
        SCOPED_TRACE(l.host_addr);
        Heard h;
        ASSERT_TRUE(listen_once(l.fd, 20000, &h));
        // The payload must match exactly, the source must be the host's own address on that link
        // from port 5353, and the destination must be the group. So each socket sends out of its
        // own interface.
        EXPECT_EQ(h.payload, query);
        EXPECT_EQ(h.source, l.host_addr);
        EXPECT_EQ(h.source_port, 5353);
        EXPECT_EQ(h.dest, "224.0.0.251");
        // A second datagram within 300 ms would mean this link got the query twice, for example
        // from both sockets.
        EXPECT_FALSE(listen_once(l.fd, 300, &h)) << "sent more than once on this link";
    }
}

// ---- receiving ------------------------------------------------------------------

TEST_F(SockNetns, DatagramOf1500BytesIsWholeAndOf1501IsLost)
{
    NETNS_SKIP_UNLESS_ABLE();
    netns::Namespace &a = peer("a");
    ASSERT_TRUE(link(a, "v1", "10.1.1.1/24", "p1", "10.1.1.2/24"));
    int from_a = keep(peer_socket(a, "10.1.1.2", 5353, "10.1.1.2"));
    ASSERT_GE(from_a, 0);
    ENTER_HOST();
    ASSERT_EQ(mdns_sock_init(), 0);

    // The pattern i*7 mod 256 changes from byte to byte, so a shifted or cut copy would not
    // compare equal.
    bytes full(1500);
    for (size_t i = 0; i < full.size(); i++)
        full[i] = (uint8_t)(i * 7u);
    ASSERT_TRUE(send_from(from_a, full, "224.0.0.251"));
    ASSERT_TRUE(send_from(from_a, bytes(1501, 0x11), "224.0.0.251"));
    ASSERT_TRUE(send_from(from_a, payload_of("after"), "224.0.0.251"));

    // 1500 bytes arrive whole. The 1501-byte datagram gives -1 rather than a truncated 1500, and
    // it is consumed, since the next call returns the 5-byte "after".
    ASSERT_EQ(recv_next(), 1500);
    EXPECT_EQ(bytes(msg->buf, msg->buf + 1500), full);
    EXPECT_EQ(recv_next(), -1);
    ASSERT_EQ(recv_next(), 5);
    EXPECT_EQ(received(), "after");
}

// Datagrams that wait together are read together; each keeps its own
// result, sender and destination, so the checks on the sender stay per
// datagram.
TEST_F(SockNetns, DatagramsReadTogetherKeepTheirOwnResultAndSender)
{
    NETNS_SKIP_UNLESS_ABLE();
    netns::Namespace &a = peer("a");
    ASSERT_TRUE(link(a, "v1", "10.1.1.1/24", "p1", "10.1.1.2/24"));
    // A second address on the peer's end gives a second sender on the same link.
    ASSERT_TRUE(a.add_address("p1", "10.1.1.3/24"));
    int from_2 = keep(peer_socket(a, "10.1.1.2", 5353, "10.1.1.2"));
    int from_3 = keep(peer_socket(a, "10.1.1.3", 5353, "10.1.1.3"));
    int other_port = keep(peer_socket(a, "10.1.1.2", 5354, "10.1.1.2"));
    ASSERT_GE(from_2, 0);
    ASSERT_GE(from_3, 0);
    ASSERT_GE(other_port, 0);
    ENTER_HOST();
    ASSERT_EQ(mdns_sock_init(), 0);

    // The sends cover the group and unicast to the host's own address, two senders, one send from
    // port 5354 and one oversized datagram, all mixed in one queue.
    const struct {
        int fd;
        const char *payload; // null: 1501 bytes
        const char *to;
        const char *peer; // null: not taken
    } sends[] = {
        {from_2, "one", "224.0.0.251", "10.1.1.2"},
        {from_3, "two", "10.1.1.1", "10.1.1.3"},
        {other_port, "not from a responder", "224.0.0.251", nullptr},
        {from_3, nullptr, "224.0.0.251", nullptr},
        {from_2, "three", "10.1.1.1", "10.1.1.2"},
        {from_3, "four", "224.0.0.251", "10.1.1.3"},
    };
    // Everything is sent before the first receive, so the datagrams wait together on the layer's
    // one socket.
    for (const auto &c : sends)
        ASSERT_TRUE(send_from(c.fd, c.payload ? payload_of(c.payload) : bytes(1501, 0x11), c.to));
    // Reads are expected in send order. The oversized datagram gives -1, and each taken datagram
    // sets mdns_peer_addr to its own sender rather than to the last one read.
    for (const auto &c : sends) {
        // The datagram from port 5354 yields no receive result at all, so the next recv_next
        // already returns the following entry.
        if (c.fd == other_port) continue; // dropped without a result of its own
        SCOPED_TRACE(c.payload ? c.payload : "1501 bytes");
        const int n = recv_next();
        if (!c.payload) {
            EXPECT_EQ(n, -1);
            continue;
        }
        ASSERT_GT(n, 0);
        EXPECT_EQ(received(), c.payload);
        EXPECT_EQ(text_of(mdns_peer_addr.addr), c.peer);
    }
}

TEST_F(SockNetns, TwoReadySocketsAreReadInOpeningOrder)
{
    NETNS_SKIP_UNLESS_ABLE();
    netns::Namespace &a = peer("a");
    netns::Namespace &b = peer("b");
    ASSERT_TRUE(link(a, "v1", "10.1.1.1/24", "p1", "10.1.1.2/24"));
    ASSERT_TRUE(link(b, "v2", "10.1.2.1/24", "p2", "10.1.2.2/24"));
    int from_a = keep(peer_socket(a, "10.1.1.2", 5353, "10.1.1.2"));
    int from_b = keep(peer_socket(b, "10.1.2.2", 5353, "10.1.2.2"));
    ASSERT_GE(from_a, 0);
    ASSERT_GE(from_b, 0);
    ENTER_HOST();
    ASSERT_EQ(mdns_sock_init(), 0);
    ASSERT_EQ(mdns_sock_count, 2);
    // The socket order is not fixed, so the test finds which index holds v1's address and arranges
    // the sends by index.
    const bool a_first = text_of(mdns_sock_addr[0]) == "10.1.1.1";

    // The later socket's datagram is sent first; both wait when receive runs.
    ASSERT_TRUE(send_from(a_first ? from_b : from_a, payload_of("later"), "224.0.0.251"));
    ASSERT_TRUE(send_from(a_first ? from_a : from_b, payload_of("first"), "224.0.0.251"));
    // Both datagrams must be queued before receive runs; otherwise the order would only reflect
    // timing.
    ASSERT_TRUE(layer_socket_ready(0) && layer_socket_ready(1));

    // Socket 0 is read before socket 1, whatever the order in which their datagrams arrived.
    ASSERT_GT(recv_next(), 0);
    EXPECT_EQ(received(), "first");
    ASSERT_GT(recv_next(), 0);
    EXPECT_EQ(received(), "later");
}

TEST_F(SockNetns, GroupDatagramReachesOnlyTheSocketOfItsInterface)
{
    NETNS_SKIP_UNLESS_ABLE();
    netns::Namespace &a = peer("a");
    netns::Namespace &b = peer("b");
    ASSERT_TRUE(link(a, "v1", "10.1.1.1/24", "p1", "10.1.1.2/24"));
    ASSERT_TRUE(link(b, "v2", "10.1.2.1/24", "p2", "10.1.2.2/24"));
    int from_a = keep(peer_socket(a, "10.1.1.2", 5353, "10.1.1.2"));
    ASSERT_GE(from_a, 0);
    ENTER_HOST();
    ASSERT_EQ(mdns_sock_init(), 0);
    ASSERT_EQ(mdns_sock_count, 2);

    // Sent only on link a, so only v1's socket has a reason to get it.
    ASSERT_TRUE(send_from(from_a, payload_of("once"), "224.0.0.251"));
    ASSERT_GT(recv_next(), 0);
    EXPECT_EQ(received(), "once");
    // Without IP_MULTICAST_ALL off the other socket gets a copy too.
    EXPECT_EQ(mdns_sock_recv(msg.get()), 0);
    // Each call waits its roughly 100 ms and finds nothing, so no copy of "once" waits on either
    // socket.
    EXPECT_EQ(mdns_sock_recv(msg.get()), 0);
}

TEST_F(SockNetns, SocketNumberedAboveFdSetsizeIsWaitedOn)
{
    NETNS_SKIP_UNLESS_ABLE();
    netns::Namespace &a = peer("a");
    ASSERT_TRUE(link(a, "v1", "10.1.1.1/24", "p1", "10.1.1.2/24"));
    int from_a = keep(peer_socket(a, "10.1.1.2", 5353, "10.1.1.2"));
    ASSERT_GE(from_a, 0);
    rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    // Skips when the hard limit cannot reach twice FD_SETSIZE, because the fillers below need
    // descriptors beyond FD_SETSIZE.
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < 2 * FD_SETSIZE)
        GTEST_SKIP() << "cannot open descriptors above FD_SETSIZE here";
    // Saved so the soft limit can be put back at the end.
    const rlimit before = lim;
    if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < 2 * FD_SETSIZE) {
        lim.rlim_cur = 2 * FD_SETSIZE;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    }
    // Fill the low numbers so that the layer's socket gets a high one.
    std::vector<int> fillers;
    // open returns the lowest free number, so filling up to FD_SETSIZE+8 takes every low
    // descriptor. The layer's socket then gets a number a plain fd_set cannot hold.
    while (fillers.empty() || fillers.back() <= FD_SETSIZE + 8) {
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        fillers.push_back(fd);
    }
    ENTER_HOST();
    int rc = mdns_sock_init();
    // The fillers are closed before rc is checked, so a failed init does not leave them open.
    for (int fd : fillers)
        close(fd);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(mdns_sock_count, 1);
    EXPECT_GT(mdns_socks[0], (plat_socket)FD_SETSIZE);

    ASSERT_TRUE(send_from(from_a, payload_of("high"), "224.0.0.251"));
    ASSERT_GT(recv_next(), 0);
    EXPECT_EQ(received(), "high");
    // The layer is closed before the limit is lowered again. TearDown's later close then finds
    // nothing to close.
    mdns_sock_close();
    setrlimit(RLIMIT_NOFILE, &before);
}

TEST_F(SockNetns, NothingWithinAHundredMillisecondsGivesZero)
{
    NETNS_SKIP_UNLESS_ABLE();
    netns::Namespace &a = peer("a");
    ASSERT_TRUE(link(a, "v1", "10.1.1.1/24", "p1", "10.1.1.2/24"));
    ENTER_HOST();
    ASSERT_EQ(mdns_sock_init(), 0);
    ASSERT_EQ(mdns_sock_count, 1);
    // A stale length that a 0 result must reset to 0.
    msg->len = 99;
    const auto start = Clock::now();
    EXPECT_EQ(mdns_sock_recv(msg.get()), 0);
    const auto waited = Clock::now() - start;
    EXPECT_EQ(msg->len, 0);
    // Receive waits about 100 ms: at least 90 ms, with up to 2 s allowed for a slow machine.
    EXPECT_GE(waited, std::chrono::milliseconds(90));
    EXPECT_LT(waited, std::chrono::seconds(2));
}

TEST_F(SockNetns, ReceiveWithNoSocketStillWaits)
{
    ENTER_HOST(); // only lo: no socket
    // With only lo in the host, init succeeds with zero sockets.
    ASSERT_EQ(mdns_sock_init(), 0);
    ASSERT_EQ(mdns_sock_count, 0);
    const auto start = Clock::now();
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(mdns_sock_recv(msg.get()), 0);
    // Three calls at about 100 ms each give at least 270 ms, so receive still waits even with
    // nothing to wait on.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(270));
}

// One source case: the sender's bound address and port, where it sends, and whether the layer is
// expected to deliver the datagram.
struct SourceCase {
    const char *name;
    const char *source; // an address of the peer on the host's link
    uint16_t port;
    bool to_group; // else to the host's own address
    // When true, the layer must deliver this case's datagram; when false, only the marker may come
    // out.
    bool taken;
};

// gtest uses this to print the parameter in failure messages, giving the case name instead of raw
// bytes.
void PrintTo(const SourceCase &c, std::ostream *os)
{
    *os << c.name;
}

class SockNetnsSource : public SockNetns, public ::testing::WithParamInterface<SourceCase>
{
};

// RFC 6762 6 and 11. The host is 10.1.1.1/24 and has routes to the peer's
// other addresses, so only the layer can drop what it drops.
TEST_P(SockNetnsSource, OnlyDatagramsFromTheLinkAreTaken)
{
    const SourceCase &c = GetParam();
    NETNS_SKIP_UNLESS_ABLE();
    netns::Namespace &a = peer("a");
    ASSERT_TRUE(link(a, "v1", "10.1.1.1/24", "p1", "10.1.1.2/24"));
    // The peer gets one address outside the host's subnet and one link-local address, both on the
    // same link.
    ASSERT_TRUE(a.add_address("p1", "192.168.77.2/24"));
    ASSERT_TRUE(a.add_address("p1", "169.254.7.7/16"));
    // Routes through v1 and rp_filter off, on both "all" and v1 since the kernel takes the
    // stricter of the two, keep the kernel from dropping these sources by reverse path.
    ASSERT_TRUE(host->ip("route add 192.168.77.0/24 dev v1"));
    ASSERT_TRUE(host->ip("route add 169.254.0.0/16 dev v1"));
    ASSERT_TRUE(host->sysctl("net.ipv4.conf.all.rp_filter", "0"));
    ASSERT_TRUE(host->sysctl("net.ipv4.conf.v1.rp_filter", "0"));
    int sender = keep(peer_socket(a, c.source, c.port, c.source));
    int marker = keep(peer_socket(a, "10.1.1.2", 5353, "10.1.1.2"));
    ASSERT_GE(sender, 0);
    ASSERT_GE(marker, 0);
    ENTER_HOST();

    // The kernel itself delivers this sender's datagrams to the host.
    int probe = keep(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(5399);
    sa.sin_addr.s_addr = inet_addr("10.1.1.1");
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_TRUE(send_from(sender, payload_of("probe"), "10.1.1.1", 5399));
    Heard h;
    ASSERT_TRUE(listen_once(probe, 20000, &h));
    ASSERT_EQ(h.source, c.source);

    ASSERT_EQ(mdns_sock_init(), 0);
    ASSERT_EQ(mdns_sock_count, 1);
    ASSERT_TRUE(send_from(sender, payload_of("case"), c.to_group ? "224.0.0.251" : "10.1.1.1"));
    // Queued before the marker, whichever way each went through the kernel.
    ASSERT_TRUE(layer_socket_ready(0)) << "the kernel did not deliver the case";
    ASSERT_TRUE(send_from(marker, payload_of("marker"), "224.0.0.251"));

    std::vector<std::string> got;
    // Everything the layer took from "case" comes out before the marker, so the marker ends the
    // read.
    while (got.empty() || got.back() != "marker") {
        int n = recv_next();
        ASSERT_GT(n, 0) << "the marker never came";
        got.push_back(received());
    }
    if (c.taken) {
        EXPECT_EQ(got, (std::vector<std::string>{"case", "marker"}));
        // The marker was the last datagram read, so the peer address is its sender.
        EXPECT_EQ(text_of(mdns_peer_addr.addr), "10.1.1.2") << "peer of the last one";
    } else {
        EXPECT_EQ(got, (std::vector<std::string>{"marker"}));
    }
}

// Taken: unicast from the host's subnet, unicast from link-local, and a group send from another
// subnet, all from port 5353. Dropped: anything from port 5354, and unicast from outside the
// subnets.
INSTANTIATE_TEST_SUITE_P(
    Sources, SockNetnsSource,
    ::testing::Values(SourceCase{"UnicastFromOwnSubnet", "10.1.1.2", 5353, false, true},
                      SourceCase{"GroupFromOtherPort", "10.1.1.2", 5354, true, false},
                      SourceCase{"UnicastFromOtherPort", "10.1.1.2", 5354, false, false},
                      SourceCase{"UnicastFromOutsideTheSubnets", "192.168.77.2", 5353, false,
                                 false},
                      SourceCase{"UnicastFromLinkLocal", "169.254.7.7", 5353, false, true},
                      SourceCase{"GroupFromAnotherSubnet", "192.168.77.2", 5353, true, true}),
    [](const testing::TestParamInfo<SourceCase> &i) { return std::string(i.param.name); });

// ---- closing --------------------------------------------------------------------

TEST_F(SockNetns, SetUpAgainAfterCloseInTheSameProcess)
{
    NETNS_SKIP_UNLESS_ABLE();
    netns::Namespace &a = peer("a");
    ASSERT_TRUE(link(a, "v1", "10.1.1.1/24", "p1", "10.1.1.2/24"));
    int from_a = keep(peer_socket(a, "10.1.1.2", 5353, "10.1.1.2"));
    ASSERT_GE(from_a, 0);
    ENTER_HOST();
    // Three init and close rounds in one process. The payloads "r0", "r1" and "r2" differ, so a
    // datagram left over from an earlier round would show.
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(mdns_sock_init(), 0);
        ASSERT_EQ(mdns_sock_count, 1);
        ASSERT_TRUE(send_from(from_a, payload_of("r" + std::to_string(round)), "224.0.0.251"));
        ASSERT_GT(recv_next(), 0);
        EXPECT_EQ(received(), "r" + std::to_string(round));
        mdns_sock_close();
        // Close empties the descriptor set as well as closing the sockets.
        EXPECT_EQ(mdns_fds.count, 0u);
    }
}

} // namespace
