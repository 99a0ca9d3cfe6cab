// The engine's only door to the operating system. It offers what the socket
// layer needs from a BSD-style sockets library, in the shape of Windows
// Sockets 2, so that platform_posix.cpp and platform_win32.cpp are
// interchangeable under mdns_sock.cpp. Nothing here includes an OS header.
//
// Conventions:
// - IPv4 addresses are uint32_t in network byte order (as in_addr.s_addr and
//   the result of inet_addr), so a.b.c.d lies in memory as a, b, c, d.
// - Functions that return int give 0 (or a count) on success and a negative
//   number on failure; plat_last_error() then gives the platform's error
//   number (errno, WSAGetLastError). Functions that fail also leave the
//   runtime's errno meaningful where the platform sets it, for perror.
// - Every function is safe to call from any thread; a socket may be sent on
//   from one thread while another waits on it and receives from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Wide enough for a Windows SOCKET; a POSIX descriptor is stored in it.
typedef uintptr_t plat_socket;
#define PLAT_INVALID_SOCKET (~(plat_socket)0)

enum {
    PLAT_FD_SETSIZE = 64,     // handles in one plat_fd_set, as FD_SETSIZE on Windows
    PLAT_ADDR_TEXT_SIZE = 16, // "255.255.255.255" and its terminator
    PLAT_AF_INET = 2,         // AF_INET, the same number on both platforms
};

// Interface flags, with the values of Windows' INTERFACE_INFO.iiFlags; the
// POSIX side translates its own IFF_* into these.
enum {
    PLAT_IFF_UP = 0x1,
    PLAT_IFF_BROADCAST = 0x2,
    PLAT_IFF_LOOPBACK = 0x4,
    PLAT_IFF_POINTTOPOINT = 0x8,
    PLAT_IFF_MULTICAST = 0x10,
};

// plat_recv results besides a byte count.
enum {
    PLAT_RECV_ERROR = -1,     // the read failed
    PLAT_RECV_TRUNCATED = -2, // the datagram was longer than the buffer; it is lost
};

// The 16 bytes of a sockaddr_in. family is in host order, port and addr in
// network order, zero is all zeros.
struct plat_sockaddr_in {
    uint16_t family;
    uint16_t port;
    uint32_t addr;
    uint8_t zero[8];
};
static_assert(sizeof(plat_sockaddr_in) == 16, "plat_sockaddr_in mirrors sockaddr_in");

// One IPv4 address of one interface (an interface with two addresses gives
// two entries).
struct plat_ifaddr {
    uint32_t flags;     // PLAT_IFF_*
    uint32_t addr;      // network order
    uint32_t netmask;   // network order
    uint32_t broadcast; // network order; 0 when the interface has none
    uint32_t index;     // the interface the address belongs to; 0 when the platform does not say
};

// Where a received datagram came from and went to.
struct plat_datagram_info {
    plat_sockaddr_in source; // sender address and port
    uint32_t dest_addr;      // destination address (IP_PKTINFO), network order; 0 when unknown
};

// A set of socket handles, like Windows' fd_set: a count and room for 64.
// The handles are kept in the order added.
struct plat_fd_set {
    uint32_t count;
    plat_socket fds[PLAT_FD_SETSIZE];
};

// ---- sockets library -----------------------------------------------------

// Starts the sockets library, asking for `version` (0x0202 for 2.2: low byte
// major, high byte minor). On success *version_used is the version the
// library will use. Returns 0, or non-zero on failure.
int plat_startup(uint16_t version, uint16_t *version_used);
// Ends one successful plat_startup.
void plat_cleanup(void);
// The platform's last socket error number (errno on POSIX).
int plat_last_error(void);

// ---- interface enumeration -------------------------------------------------

// A socket for asking about the interfaces; close it with plat_close.
// PLAT_INVALID_SOCKET on failure.
plat_socket plat_scratch_socket(void);
// Every IPv4 interface address of the machine, in the platform's order, with
// no limit on their number. On success *out is a heap array of *count
// entries (null when 0) to release with plat_free_interfaces, and the result
// is 0. On failure the result is negative and *out is null, *count 0.
int plat_get_interfaces(plat_socket scratch, plat_ifaddr **out, int *count);
void plat_free_interfaces(plat_ifaddr *list);

// ---- UDP sockets -------------------------------------------------------------

// A UDP socket over IPv4 (AF_INET, SOCK_DGRAM, protocol 0), set up so that
// plat_recv can give the destination address, and (Linux) with
// IP_MULTICAST_ALL off: it receives only the groups it joined itself.
// PLAT_INVALID_SOCKET on failure.
plat_socket plat_udp_socket(void);
// SO_REUSEADDR on. Negative on failure.
int plat_set_reuseaddr(plat_socket s);
// SO_RCVBUF: asks for a receive buffer of `bytes`. The platform may keep
// less (Linux caps it at net.core.rmem_max) or report more (Linux doubles it
// for its bookkeeping). Returns what the platform reports afterwards, or
// negative on failure.
int plat_set_recv_buffer(plat_socket s, int bytes);
// IP_MULTICAST_LOOP: whether our own multicast sends come back to the host.
// Negative on failure.
int plat_set_multicast_loop(plat_socket s, int on);
// IP_MULTICAST_IF: multicast sent on s leaves on the interface that has
// address ifaddr. Negative on failure.
int plat_set_multicast_if(plat_socket s, uint32_t ifaddr);
// Binds s to the address. Non-zero on failure.
int plat_bind(plat_socket s, const plat_sockaddr_in *addr);
// IP_ADD_MEMBERSHIP: join `group` on the interface that has address ifaddr.
// Negative on failure.
int plat_add_membership(plat_socket s, uint32_t group, uint32_t ifaddr);

// Waits at most timeout_ms for a socket of `set` to become readable. Returns
// the number of ready sockets and leaves only those in `set` (in their
// order); 0 on time-out (set emptied); negative on failure (set undefined).
// Has no FD_SETSIZE-style limit on handle values.
int plat_wait_readable(plat_fd_set *set, int timeout_ms);

// Reads one datagram of at most `size` bytes into buf. Returns the bytes
// read; PLAT_RECV_TRUNCATED when the datagram was longer than `size` (the
// datagram is consumed and lost); PLAT_RECV_ERROR on other failures. On a
// result of 0 or more *info describes the datagram.
int plat_recv(plat_socket s, uint8_t *buf, int size, plat_datagram_info *info);
// One datagram of a batch read: the caller gives the room, the platform
// fills in the rest.
struct plat_datagram {
    uint8_t *buf;            // where the datagram goes
    int size;                // room in buf
    int result;              // what plat_recv would have returned for it
    plat_datagram_info info; // valid when result >= 0
};

// Reads the datagrams waiting on s, at most `max`, without waiting for more:
// fewer system calls than one plat_recv each where the platform can (Linux),
// one datagram per call elsewhere. Returns the entries filled, each with its
// own result; a failed read fills one entry with PLAT_RECV_ERROR and ends
// the batch, so the result is at least 1 when max is.
int plat_recv_batch(plat_socket s, plat_datagram *out, int max);
// Sends one datagram of `len` bytes. Bytes sent, or negative on failure.
int plat_send_to(plat_socket s, const uint8_t *buf, int len, const plat_sockaddr_in *to);
void plat_close(plat_socket s);

// ---- addresses and time ------------------------------------------------------

// Dotted text to address in network order, like inet_addr: "0.0.0.0" gives
// 0 (the any-address); a malformed text gives 0xffffffff.
uint32_t plat_inet_addr(const char *text);
// Address in network order to dotted text into out (PLAT_ADDR_TEXT_SIZE bytes).
void plat_inet_ntoa(uint32_t addr, char out[PLAT_ADDR_TEXT_SIZE]);
void plat_sleep_ms(int ms);
// A clock that never goes back, in milliseconds from an arbitrary origin.
uint64_t plat_monotonic_ms(void);

// ---- standard streams ---------------------------------------------------------

enum plat_stream {
    PLAT_STDOUT = 1,
    PLAT_STDERR = 2,
};

// plat_write_nowait results besides a byte count.
enum {
    PLAT_WRITE_WOULD_WAIT = -1, // the stream could not take the line at once; nothing written
    PLAT_WRITE_FAILED = -2,     // no stream, or the write failed (a reader that has gone)
};

// The most plat_write_nowait writes: a pipe takes a write this short whole
// or not at all (POSIX PIPE_BUF is at least 512).
constexpr size_t PLAT_WRITE_MAX = 512;

// Writes len bytes (at most PLAT_WRITE_MAX) to the stream only if it can take
// them now; never waits for a reader. Bypasses the runtime's buffers and
// leaves the stream's shared open flags alone. Returns the bytes written or
// a PLAT_WRITE_* code.
int plat_write_nowait(plat_stream stream, const char *buf, size_t len);

// A write to a pipe whose reader has gone fails instead of ending the
// process (SIGPIPE ignored). Nothing to do on Windows.
void plat_ignore_broken_pipe(void);

// ---- portable helpers (no OS needed) -----------------------------------------

// Host to network order for a port, and back (the same swap).
inline uint16_t plat_htons(uint16_t host)
{
    const uint8_t bytes[2] = {(uint8_t)(host >> 8), (uint8_t)(host & 0xffu)};
    uint16_t net;
    memcpy(&net, bytes, sizeof net);
    return net;
}
inline uint16_t plat_ntohs(uint16_t net)
{
    return plat_htons(net);
}

// Host-order value a.b.c.d (first octet most significant) to network order, and back.
inline uint32_t plat_htonl(uint32_t host)
{
    const uint8_t bytes[4] = {(uint8_t)(host >> 24), (uint8_t)((host >> 16) & 0xffu),
                              (uint8_t)((host >> 8) & 0xffu), (uint8_t)(host & 0xffu)};
    uint32_t net;
    memcpy(&net, bytes, sizeof net);
    return net;
}
inline uint32_t plat_ntohl(uint32_t net)
{
    return plat_htonl(net);
}

inline void plat_fd_zero(plat_fd_set *set)
{
    set->count = 0;
}

inline int plat_fd_isset(const plat_fd_set *set, plat_socket s)
{
    for (uint32_t i = 0; i < set->count; i++)
        if (set->fds[i] == s) return 1;
    return 0;
}

// The FD_SET rule: not added when already there or when the set is full.
inline void plat_fd_add(plat_fd_set *set, plat_socket s)
{
    if (plat_fd_isset(set, s) || set->count >= PLAT_FD_SETSIZE) return;
    set->fds[set->count++] = s;
}
