// A stand-in for platform.h: scripted interfaces, sockets that record what
// was done to them, datagrams the test queues, and a clock the test moves.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform.h"

namespace fake
{

enum Step { SOCKET, RECV_BUFFER, REUSEADDR, MULTICAST_LOOP, MULTICAST_IF, BIND, MEMBERSHIP };

struct Iface {
    uint32_t flags;
    std::string addr;
    std::string mask;
    uint32_t index = 0; // the interface of the address; 0: not given
};

struct Datagram {
    std::vector<uint8_t> bytes;
    std::string source;
    uint16_t source_port; // host order
    std::string dest;     // "224.0.0.251" or one of our own addresses
    int result;           // 0: deliver; else what plat_recv returns instead
};

struct Sent {
    std::vector<uint8_t> bytes;
    plat_sockaddr_in to;
};

struct Socket {
    plat_socket handle;
    bool open = true;
    bool reuseaddr = false;
    int recv_buffer = 0;     // 0: never asked
    int multicast_loop = -1; // -1: never set
    uint32_t multicast_if = 0;
    bool bound = false;
    plat_sockaddr_in bound_to{};
    std::vector<std::pair<uint32_t, uint32_t>> groups; // (group, interface)
    std::deque<Datagram> inbox;
    std::vector<Sent> sent;
};

struct State {
    // Script
    int startup_rc = 0;
    uint16_t version_given = 0x0202;
    bool scratch_fails = false;
    bool enumeration_fails = false;
    int error_number = 10055; // what plat_last_error reports
    std::vector<Iface> ifaces;
    std::map<int, Step> fail_at;  // socket ordinal -> step refused
    int wait_fails_after_ms = -1; // >= 0: the wait fails after this long
    // Record
    int startups = 0;
    int cleanups = 0;
    bool scratch_open = false;
    std::vector<Socket> sockets; // in creation order; ordinal = index
    std::vector<int> sleeps;
    int waits = 0;
    int batch_reads = 0;
    uint64_t now_ms = 1000;
};

extern State state;

void reset();
Socket *socket_of(plat_socket s);
// The socket opened for interface address `addr`, or null.
Socket *socket_for(const std::string &addr);
int open_sockets();

} // namespace fake
