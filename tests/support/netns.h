// Throw-away network namespaces for tests that open sockets.
//
// Nothing a test sends may reach the machine's own interfaces, so every
// socket test runs inside namespaces it creates here and removes afterwards.
//
//   TEST(Sockets, Something) {
//       NETNS_SKIP_UNLESS_ABLE();              // root and `ip` available, else skip
//                                              // (a skip fails the run: gtest_main.cpp)
//       netns::Namespace host("host"), peer("peer");
//       ASSERT_TRUE(host.ok() && peer.ok());
//       ASSERT_TRUE(host.add_veth("v0", peer, "p0"));
//       ASSERT_TRUE(host.add_address("v0", "10.1.0.1/24") && host.up("v0"));
//       ASSERT_TRUE(peer.add_address("p0", "10.1.0.2/24") && peer.up("p0"));
//       ASSERT_TRUE(host.wait_ready("v0") && peer.wait_ready("p0"));
//       netns::Enter in(host);                 // this thread is now in `host`
//       ASSERT_TRUE(in.ok());
//       NETNS_GUARD_SOCKETS();                 // skips if still in the root namespace
//       ... open sockets; they stay in `host` even after leaving it ...
//   }                                          // thread restored, namespaces deleted
//
// Link: target `netns_support` (GoogleTest is needed for the macros).
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace netns
{

// Empty when namespaces can be made here; otherwise why not (not root, no
// `ip`).
std::string unable_reason();

// True when the calling thread is in the network namespace the process
// started in or in that of process 1 (the machine's own network), or when
// that cannot be told.
bool in_root_namespace();

// Runs a shell command (/bin/sh -c) in the caller's namespace; returns its
// exit status (-1 when it could not run). Output goes to `output` when given
// (stdout and stderr together), else is discarded.
int run(const std::string &command, std::string *output = nullptr);

// A UDP socket bound to 0.0.0.0:port without address reuse, opened in the
// caller's namespace, as another program holding the port; -1 on failure.
// The caller closes it.
int hold_udp_port(int port);

// A uniquely named namespace ("lt<pid>-<n>-<tag>") with its loop-back up.
// The destructor deletes it and with it every interface inside (a veth's
// other end goes too), also when the test failed. Namespaces left behind by
// test processes that died are removed when the first one is made.
class Namespace
{
public:
    explicit Namespace(const std::string &tag);
    ~Namespace();
    Namespace(const Namespace &) = delete;
    Namespace &operator=(const Namespace &) = delete;

    bool ok() const { return ok_; }
    const std::string &name() const { return name_; }

    // Runs a shell command inside the namespace (`ip netns exec NAME sh -c`).
    int exec(const std::string &command, std::string *output = nullptr) const;
    // Runs `ip -n NAME <args>`; true on success. Failures are printed.
    bool ip(const std::string &args) const;
    // Runs each line as one `ip` command, all in one `ip -n NAME -batch` process.
    bool ip_batch(const std::vector<std::string> &lines) const;

    // A veth pair: `dev` here, `peer_dev` in `peer` (which may be *this).
    bool add_veth(const std::string &dev, const Namespace &peer, const std::string &peer_dev) const;
    bool add_bridge(const std::string &bridge) const; // created up
    // Broadcast and multicast, created down; stands in for dummy devices,
    // which this kernel may lack.
    bool add_tap(const std::string &dev) const;
    bool add_tun(const std::string &dev) const; // point-to-point, created down
    bool set_master(const std::string &dev, const std::string &bridge) const;
    bool add_address(const std::string &dev, const std::string &cidr) const; // "10.1.0.1/24"
    bool up(const std::string &dev) const;
    // Waits until `dev` carries traffic: the link is up on both ends
    // (operational state UP, which the kernel sets some time after `up`; what
    // is sent before may be dropped) and, on a bridge port, forwarding.
    // False after `seconds` without.
    bool wait_ready(const std::string &dev, int seconds = 30) const;
    bool down(const std::string &dev) const;
    bool set_multicast(const std::string &dev, bool on) const;
    // Writes a sysctl inside, e.g. sysctl("net.ipv4.conf.all.rp_filter", "0").
    bool sysctl(const std::string &key, const std::string &value) const;

private:
    std::string name_;
    bool ok_ = false;
};

// Moves the calling thread into a namespace for the object's lifetime and
// back into the original one at destruction. Sockets keep the namespace
// they were opened in. Threads started meanwhile inherit the namespace.
class Enter
{
public:
    explicit Enter(const Namespace &ns);
    ~Enter();
    Enter(const Enter &) = delete;
    Enter &operator=(const Enter &) = delete;
    bool ok() const { return ok_; }

private:
    int original_ = -1;
    bool ok_ = false;
};

} // namespace netns

// Skips the current test when namespaces cannot be made here. The program
// then fails unless LOCATOR_PARTIAL_TESTS=1 (gtest_main.cpp).
#define NETNS_SKIP_UNLESS_ABLE()                                                                   \
    do {                                                                                           \
        const std::string netns_why_ = netns::unable_reason();                                     \
        if (!netns_why_.empty()) GTEST_SKIP() << netns_why_;                                       \
    } while (0)

// Put before the first socket is opened: skips the test rather than let it
// open sockets in the machine's own network.
#define NETNS_GUARD_SOCKETS()                                                                      \
    do {                                                                                           \
        if (netns::in_root_namespace())                                                            \
            GTEST_SKIP() << "refusing to open sockets in the root network namespace";              \
    } while (0)
