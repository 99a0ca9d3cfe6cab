// platform.h over POSIX sockets (Linux first): getifaddrs, poll, recvmmsg.
#include "platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// The cast back is lossless because socket_of only stores non-negative descriptors.
int fd_of(plat_socket s)
{
    return (int)s;
}

// A negative result from socket() becomes PLAT_INVALID_SOCKET, so callers test one value on both
// platforms.
plat_socket socket_of(int fd)
{
    return fd < 0 ? PLAT_INVALID_SOCKET : (plat_socket)fd;
}

// Returns 0, or -1 with errno set.
int set_int_option(plat_socket s, int level, int name, int value)
{
    return setsockopt(fd_of(s), level, name, &value, sizeof value);
}

// Maps POSIX IFF_* bits to the iiFlags values that platform.h uses and drops every other bit; for
// example IFF_UP|IFF_MULTICAST gives 0x11.
uint32_t translate_flags(unsigned int flags)
{
    uint32_t out = 0;
    if (flags & IFF_UP) out |= PLAT_IFF_UP;
    if (flags & IFF_BROADCAST) out |= PLAT_IFF_BROADCAST;
    if (flags & IFF_LOOPBACK) out |= PLAT_IFF_LOOPBACK;
    if (flags & IFF_POINTOPOINT) out |= PLAT_IFF_POINTTOPOINT;
    if (flags & IFF_MULTICAST) out |= PLAT_IFF_MULTICAST;
    return out;
}

// `otherwise` is the result when the address is missing or not IPv4; callers pass 0 for addresses
// and 0xffffffff for a netmask.
uint32_t ipv4_of(const sockaddr *sa, uint32_t otherwise)
{
    if (!sa || sa->sa_family != AF_INET) return otherwise;
    return reinterpret_cast<const sockaddr_in *>(sa)->sin_addr.s_addr;
}

// MSG_TRUNC: each length is the datagram's real length. MSG_DONTWAIT: a
// readiness that went away must not block the caller, and a batch ends with
// what is waiting.
#ifdef __linux__
using batch_header = mmsghdr;

// A null timeout: the call returns with whatever MSG_DONTWAIT found, the count of headers filled,
// or -1.
int receive_batch(int fd, batch_header *mm, int max)
{
    return recvmmsg(fd, mm, (unsigned)max, MSG_TRUNC | MSG_DONTWAIT, nullptr);
}
#else
// Holds the same two fields as mmsghdr that plat_recv_batch uses, so its code is the same on both
// branches.
struct batch_header {
    msghdr msg_hdr;
    unsigned msg_len;
};

// No recvmmsg: one datagram per call.
int receive_batch(int fd, batch_header *mm, int)
{
    // Only the first header is filled and max is ignored; the caller then walks a batch of one.
    ssize_t n = recvmsg(fd, &mm[0].msg_hdr, MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0) return -1;
    mm[0].msg_len = (unsigned)n;
    return 1;
}
#endif

} // namespace

int plat_startup(uint16_t version, uint16_t *version_used)
{
    // Nothing to start on POSIX; every version is served.
    *version_used = version;
    return 0;
}

void plat_cleanup(void) {}

// errno is per thread, so each thread sees its own last error.
int plat_last_error(void)
{
    return errno;
}

plat_socket plat_scratch_socket(void)
{
    // SOCK_CLOEXEC keeps the descriptor out of programs that a child process execs.
    return socket_of(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
}

// The scratch socket is unused here: getifaddrs needs none.
int plat_get_interfaces(plat_socket, plat_ifaddr **out, int *count)
{
    *out = nullptr;
    *count = 0;
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) != 0) return -1;
    // Counts first and fills second with the same filter, so i never passes n and the array has
    // exactly n entries.
    int n = 0;
    for (ifaddrs *ifa = all; ifa; ifa = ifa->ifa_next)
        if (ifa->ifa_addr && ifa->ifa_addr->sa_family == AF_INET) n++;
    plat_ifaddr *list = nullptr;
    if (n > 0) {
        list = static_cast<plat_ifaddr *>(calloc((size_t)n, sizeof *list));
        if (!list) {
            freeifaddrs(all);
            // Set so that plat_last_error reports the allocation failure.
            errno = ENOMEM;
            return -1;
        }
    }
    int i = 0;
    for (ifaddrs *ifa = all; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET) continue;
        list[i].flags = translate_flags(ifa->ifa_flags);
        list[i].addr = ipv4_of(ifa->ifa_addr, 0);
        list[i].netmask = ipv4_of(ifa->ifa_netmask, 0xffffffffu);
        list[i].broadcast = (ifa->ifa_flags & IFF_BROADCAST) ? ipv4_of(ifa->ifa_broadaddr, 0) : 0;
        // if_nametoindex gives 0 when the name is unknown, which is the "not known" value; two
        // addresses on one interface get the same index.
        list[i].index = ifa->ifa_name ? if_nametoindex(ifa->ifa_name) : 0;
        i++;
    }
    // Every field was copied by value, so the getifaddrs list can go now.
    freeifaddrs(all);
    *out = list;
    *count = n;
    return 0;
}

void plat_free_interfaces(plat_ifaddr *list)
{
    free(list);
}

plat_socket plat_udp_socket(void)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return PLAT_INVALID_SOCKET;
    plat_socket s = socket_of(fd);
#ifdef IP_MULTICAST_ALL
    // Linux delivers every joined group of the host to every socket bound to
    // the port unless told otherwise.
    if (set_int_option(s, IPPROTO_IP, IP_MULTICAST_ALL, 0) < 0) {
        // close may overwrite errno; keeping it lets plat_last_error report the setsockopt
        // failure.
        int saved = errno;
        close(fd);
        errno = saved;
        return PLAT_INVALID_SOCKET;
    }
#endif
    // The destination address tells group traffic from unicast to us.
    if (set_int_option(s, IPPROTO_IP, IP_PKTINFO, 1) < 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return PLAT_INVALID_SOCKET;
    }
    return s;
}

int plat_set_reuseaddr(plat_socket s)
{
    return set_int_option(s, SOL_SOCKET, SO_REUSEADDR, 1);
}

int plat_set_recv_buffer(plat_socket s, int bytes)
{
    // Read back because the kernel may cap or double the request.
    if (set_int_option(s, SOL_SOCKET, SO_RCVBUF, bytes) < 0) return -1;
    int got = 0;
    socklen_t len = sizeof got;
    if (getsockopt(fd_of(s), SOL_SOCKET, SO_RCVBUF, &got, &len) < 0) return -1;
    return got;
}

int plat_set_multicast_loop(plat_socket s, int on)
{
    // The option gets one byte, the size BSD-style stacks define for it.
    unsigned char value = on ? 1 : 0;
    return setsockopt(fd_of(s), IPPROTO_IP, IP_MULTICAST_LOOP, &value, sizeof value);
}

int plat_set_multicast_if(plat_socket s, uint32_t ifaddr)
{
    in_addr addr;
    addr.s_addr = ifaddr;
    return setsockopt(fd_of(s), IPPROTO_IP, IP_MULTICAST_IF, &addr, sizeof addr);
}

int plat_bind(plat_socket s, const plat_sockaddr_in *addr)
{
    // Value-initialised so padding (and sin_len where it exists) is zero; the family comes from
    // AF_INET, not addr->family.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = addr->port;
    sa.sin_addr.s_addr = addr->addr;
    return bind(fd_of(s), reinterpret_cast<const sockaddr *>(&sa), sizeof sa);
}

int plat_add_membership(plat_socket s, uint32_t group, uint32_t ifaddr)
{
    ip_mreq mreq{};
    mreq.imr_multiaddr.s_addr = group;
    mreq.imr_interface.s_addr = ifaddr;
    return setsockopt(fd_of(s), IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq);
}

int plat_wait_readable(plat_fd_set *set, int timeout_ms)
{
    // Clamped to the 64 slots of fds so a corrupt count cannot overrun the stack array.
    uint32_t n = set->count <= (uint32_t)PLAT_FD_SETSIZE ? set->count : (uint32_t)PLAT_FD_SETSIZE;
    pollfd fds[PLAT_FD_SETSIZE];
    for (uint32_t i = 0; i < n; i++) {
        fds[i].fd = fd_of(set->fds[i]);
        fds[i].events = POLLIN;
        fds[i].revents = 0;
    }
    // A negative timeout makes poll wait without limit.
    int rc = poll(fds, n, timeout_ms);
    if (rc < 0) return -1;
    uint32_t ready = 0;
    for (uint32_t i = 0; i < n; i++)
        if (fds[i].revents & (POLLIN | POLLERR)) set->fds[ready++] = set->fds[i];
    set->count = ready;
    if (rc > 0 && ready == 0) {
        // Only POLLNVAL or POLLHUP: a handle that is no socket. Report a
        // failure so that the caller does not spin on it.
        errno = EBADF;
        return -1;
    }
    return (int)ready;
}

// info is copied only for a result of 0 or more, as the header promises.
int plat_recv(plat_socket s, uint8_t *buf, int size, plat_datagram_info *info)
{
    plat_datagram one;
    one.buf = buf;
    one.size = size;
    plat_recv_batch(s, &one, 1);
    if (one.result >= 0) *info = one.info;
    return one.result;
}

int plat_recv_batch(plat_socket s, plat_datagram *out, int max)
{
    // Room for the headers of one batch on the stack; a larger request is
    // served in part, as if fewer were waiting.
    constexpr int room = 64;
    if (max <= 0) return 0;
    // Requests beyond 64 are cut to 64 headers, matching the stack arrays.
    if (max > room) max = room;
    sockaddr_in from[room];
    iovec iov[room];
    struct control_space {
        // Aligned for cmsghdr so CMSG_FIRSTHDR can point into it.
        alignas(cmsghdr) unsigned char bytes[CMSG_SPACE(sizeof(in_pktinfo))];
    } control[room];
    batch_header mm[room];
    for (int i = 0; i < max; i++) {
        from[i] = sockaddr_in{};
        iov[i].iov_base = out[i].buf;
        // A negative size becomes a zero-length buffer, so any non-empty datagram reports
        // PLAT_RECV_TRUNCATED.
        iov[i].iov_len = out[i].size > 0 ? (size_t)out[i].size : 0;
        mm[i] = batch_header{};
        msghdr &mh = mm[i].msg_hdr;
        mh.msg_name = &from[i];
        mh.msg_namelen = sizeof from[i];
        mh.msg_iov = &iov[i];
        mh.msg_iovlen = 1;
        mh.msg_control = control[i].bytes;
        mh.msg_controllen = sizeof control[i].bytes;
    }
    // With nothing waiting, MSG_DONTWAIT makes this -1 (EAGAIN), which is reported as
    // PLAT_RECV_ERROR.
    const int got = receive_batch(fd_of(s), mm, max);
    if (got < 0) {
        out[0].result = PLAT_RECV_ERROR;
        return 1;
    }
    for (int i = 0; i < got; i++) {
        plat_datagram &d = out[i];
        const msghdr &mh = mm[i].msg_hdr;
        const size_t n = mm[i].msg_len;
        // MSG_TRUNC makes n the real length: with size 512 and a 600-byte datagram, 600 > 512
        // gives PLAT_RECV_TRUNCATED and info is left as it was.
        if ((mh.msg_flags & MSG_TRUNC) || n > (size_t)(d.size > 0 ? d.size : 0)) {
            d.result = PLAT_RECV_TRUNCATED;
            continue;
        }
        d.result = (int)n;
        // Zeroed first so dest_addr stays 0 when no IP_PKTINFO header arrives.
        memset(&d.info, 0, sizeof d.info);
        d.info.source.family = PLAT_AF_INET;
        d.info.source.port = from[i].sin_port;
        d.info.source.addr = from[i].sin_addr.s_addr;
        for (cmsghdr *c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(const_cast<msghdr *>(&mh), c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo pi;
                // Copied out because CMSG_DATA need not be aligned for in_pktinfo.
                memcpy(&pi, CMSG_DATA(c), sizeof pi);
                d.info.dest_addr = pi.ipi_addr.s_addr;
            }
        }
    }
    return got;
}

int plat_send_to(plat_socket s, const uint8_t *buf, int len, const plat_sockaddr_in *to)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = to->port;
    sa.sin_addr.s_addr = to->addr;
    // A negative len sends an empty datagram.
    return (int)sendto(fd_of(s), buf, len > 0 ? (size_t)len : 0, 0,
                       reinterpret_cast<const sockaddr *>(&sa), sizeof sa);
}

void plat_close(plat_socket s)
{
    if (s != PLAT_INVALID_SOCKET) close(fd_of(s));
}

uint32_t plat_inet_addr(const char *text)
{
    // inet_addr returns INADDR_NONE (0xffffffff) for malformed text, the same value as
    // 255.255.255.255.
    return inet_addr(text);
}

void plat_inet_ntoa(uint32_t addr, char out[PLAT_ADDR_TEXT_SIZE])
{
    in_addr a;
    a.s_addr = addr;
    // Sixteen bytes fit the longest dotted address; on failure the output is an empty string.
    if (!inet_ntop(AF_INET, &a, out, PLAT_ADDR_TEXT_SIZE)) out[0] = '\0';
}

void plat_sleep_ms(int ms)
{
    if (ms <= 0) return;
    timespec left;
    left.tv_sec = ms / 1000;
    // Example: 1500 ms gives 1 s and 500000000 ns.
    left.tv_nsec = (long)(ms % 1000) * 1000000L;
    // nanosleep writes the time left back into `left`, so after a signal the loop sleeps only the
    // rest.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

uint64_t plat_monotonic_ms(void)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Example: 12 s and 345678901 ns give 12345 ms.
    return (uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u;
}

int plat_write_nowait(plat_stream stream, const char *buf, size_t len)
{
    static_assert(PLAT_WRITE_MAX <= 512,
                  "a pipe write of this size is atomic on every POSIX system");
    // Longer input is cut silently; the caller sees a count under len.
    if (len > PLAT_WRITE_MAX) len = PLAT_WRITE_MAX;
    const int fd = stream == PLAT_STDERR ? STDERR_FILENO : STDOUT_FILENO;
    // O_NONBLOCK would change the description that the caller's own prints
    // and the parent's terminal share; a poll with no time-out asks instead.
    // On a pipe, POLLOUT means room for a write of up to PIPE_BUF bytes.
    pollfd p = {fd, POLLOUT, 0};
    // A zero time-out makes poll only ask and never wait.
    int ready = poll(&p, 1, 0);
    // An interrupted poll counts as "would wait" so the caller may try again later.
    if (ready < 0) return errno == EINTR ? PLAT_WRITE_WOULD_WAIT : PLAT_WRITE_FAILED;
    if (ready == 0) return PLAT_WRITE_WOULD_WAIT;
    // POLLHUP or POLLERR mean the reader has gone; POLLNVAL means the descriptor is not open.
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return PLAT_WRITE_FAILED;
    ssize_t n = write(fd, buf, len);
    // EAGAIN is still possible when the stream is already non-blocking through another holder of
    // its description.
    if (n < 0) return errno == EAGAIN || errno == EINTR ? PLAT_WRITE_WOULD_WAIT : PLAT_WRITE_FAILED;
    return (int)n;
}

void plat_ignore_broken_pipe(void)
{
    // Process-wide; a write to a pipe with no reader then fails with EPIPE, which
    // plat_write_nowait turns into PLAT_WRITE_FAILED.
    signal(SIGPIPE, SIG_IGN);
}
