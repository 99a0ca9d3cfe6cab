// The platform layer over Windows Sockets 2.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// winsock2.h before windows.h: the old winsock.h has other option numbers.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>
// After winsock2.h: it needs the socket types.
#include <iphlpapi.h>

#include <atomic>
#include <cstdlib>

#include "platform.h"

// The option numbers of Windows Sockets 2, not those of winsock.h (1.1).
static_assert(SOL_SOCKET == 0xffff && SO_REUSEADDR == 4, "Windows Sockets 2 option numbers");
static_assert(IPPROTO_IP == 0 && IP_MULTICAST_IF == 9 && IP_MULTICAST_LOOP == 11 &&
                  IP_ADD_MEMBERSHIP == 12,
              "Windows Sockets 2 option numbers");
static_assert(SIO_GET_INTERFACE_LIST == 0x4004747F, "SIO_GET_INTERFACE_LIST");
static_assert(sizeof(INTERFACE_INFO) == 76, "INTERFACE_INFO entries are 76 bytes");
static_assert(sizeof(sockaddr_in) == sizeof(plat_sockaddr_in),
              "plat_sockaddr_in mirrors sockaddr_in");
static_assert(FD_SETSIZE >= PLAT_FD_SETSIZE, "fd_set holds a whole plat_fd_set");
static_assert(IFF_UP == PLAT_IFF_UP && IFF_BROADCAST == PLAT_IFF_BROADCAST &&
                  IFF_LOOPBACK == PLAT_IFF_LOOPBACK && IFF_POINTTOPOINT == PLAT_IFF_POINTTOPOINT &&
                  IFF_MULTICAST == PLAT_IFF_MULTICAST,
              "plat flags are iiFlags");

namespace
{

// WSARecvMsg is reached only through a function pointer that the provider
// hands out. Each new socket asks again: after the last WSACleanup the
// provider may have been unloaded, and set-up opens sockets before the
// worker thread receives on them.
std::atomic<LPFN_WSARECVMSG> recv_msg_fn{nullptr};

SOCKET to_socket(plat_socket s)
{
    return static_cast<SOCKET>(s);
}

bool load_recv_msg(SOCKET s)
{
    GUID id = WSAID_WSARECVMSG;
    LPFN_WSARECVMSG fn = nullptr;
    DWORD got = 0;
    if (WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &fn, sizeof fn, &got,
                 nullptr, nullptr) == SOCKET_ERROR ||
        !fn)
        return false;
    recv_msg_fn.store(fn, std::memory_order_release);
    return true;
}

sockaddr_in to_sockaddr(const plat_sockaddr_in *a)
{
    sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = a->family;
    sin.sin_port = a->port;
    sin.sin_addr.s_addr = a->addr;
    return sin;
}

// Interface list buffer: the 20 entries of the classic call first, doubled
// while the list does not fit, up to a bound no machine reaches.
constexpr DWORD IFLIST_FIRST = 20 * sizeof(INTERFACE_INFO);
constexpr DWORD IFLIST_LIMIT = 4096 * sizeof(INTERFACE_INFO);

// The list of SIO_GET_INTERFACE_LIST does not say which addresses belong to
// one adapter; the socket layer needs that to open one socket per adapter.
// So each address's adapter index comes from the adapter list. Null when
// that list cannot be had: the indexes then stay 0, "not known".
IP_ADAPTER_ADDRESSES *adapter_list()
{
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // The adapters may change between the two calls: ask again a few times.
    ULONG size = 16 * 1024;
    for (int attempt = 0; attempt < 4; attempt++) {
        auto *list = static_cast<IP_ADAPTER_ADDRESSES *>(malloc(size));
        if (!list) return nullptr;
        ULONG rc = GetAdaptersAddresses(AF_INET, flags, nullptr, list, &size);
        if (rc == ERROR_SUCCESS) return list;
        free(list);
        if (rc != ERROR_BUFFER_OVERFLOW) return nullptr;
    }
    return nullptr;
}

uint32_t adapter_index(const IP_ADAPTER_ADDRESSES *adapters, uint32_t addr)
{
    for (const IP_ADAPTER_ADDRESSES *a = adapters; a; a = a->Next) {
        for (const IP_ADAPTER_UNICAST_ADDRESS *u = a->FirstUnicastAddress; u; u = u->Next) {
            const SOCKADDR *sa = u->Address.lpSockaddr;
            if (!sa || sa->sa_family != AF_INET) continue;
            if (reinterpret_cast<const sockaddr_in *>(sa)->sin_addr.s_addr == addr)
                return a->IfIndex;
        }
    }
    return 0;
}

} // namespace

// ---- sockets library -----------------------------------------------------

int plat_startup(uint16_t version, uint16_t *version_used)
{
    WSADATA data;
    memset(&data, 0, sizeof data);
    int rc = WSAStartup(version, &data);
    if (rc != 0) return rc;
    *version_used = data.wVersion;
    return 0;
}

void plat_cleanup(void)
{
    WSACleanup();
}

int plat_last_error(void)
{
    return WSAGetLastError();
}

// ---- interface enumeration -------------------------------------------------

plat_socket plat_scratch_socket(void)
{
    SOCKET s = WSASocketA(AF_INET, SOCK_DGRAM, 0, nullptr, 0, 0);
    return s == INVALID_SOCKET ? PLAT_INVALID_SOCKET : static_cast<plat_socket>(s);
}

int plat_get_interfaces(plat_socket scratch, plat_ifaddr **out, int *count)
{
    *out = nullptr;
    *count = 0;

    // The call gives no size it would need; a list that does not fit fails
    // with WSAEFAULT, so ask again with a larger buffer.
    INTERFACE_INFO *list = nullptr;
    DWORD got = 0;
    for (DWORD size = IFLIST_FIRST;; size *= 2) {
        list = static_cast<INTERFACE_INFO *>(malloc(size));
        if (!list) {
            WSASetLastError(WSA_NOT_ENOUGH_MEMORY);
            return -1;
        }
        got = 0;
        if (WSAIoctl(to_socket(scratch), SIO_GET_INTERFACE_LIST, nullptr, 0, list, size, &got,
                     nullptr, nullptr) != SOCKET_ERROR)
            break;
        int err = WSAGetLastError();
        free(list);
        if ((err != WSAEFAULT && err != WSAENOBUFS) || size >= IFLIST_LIMIT) {
            WSASetLastError(err);
            return -1;
        }
    }

    int entries = static_cast<int>(got / sizeof(INTERFACE_INFO));
    plat_ifaddr *result = nullptr;
    int n = 0;
    if (entries > 0) {
        result = static_cast<plat_ifaddr *>(calloc(static_cast<size_t>(entries), sizeof *result));
        if (!result) {
            free(list);
            WSASetLastError(WSA_NOT_ENOUGH_MEMORY);
            return -1;
        }
    }
    IP_ADAPTER_ADDRESSES *adapters = entries > 0 ? adapter_list() : nullptr;
    for (int i = 0; i < entries; i++) {
        const INTERFACE_INFO &e = list[i];
        if (e.iiAddress.AddressIn.sin_family != AF_INET) continue;
        plat_ifaddr &r = result[n++];
        r.flags = static_cast<uint32_t>(e.iiFlags) &
                  (PLAT_IFF_UP | PLAT_IFF_BROADCAST | PLAT_IFF_LOOPBACK | PLAT_IFF_POINTTOPOINT |
                   PLAT_IFF_MULTICAST);
        r.addr = e.iiAddress.AddressIn.sin_addr.s_addr;
        r.netmask = e.iiNetmask.AddressIn.sin_addr.s_addr;
        r.broadcast =
            (e.iiFlags & IFF_BROADCAST) ? e.iiBroadcastAddress.AddressIn.sin_addr.s_addr : 0;
        r.index = adapter_index(adapters, r.addr);
    }
    free(adapters);
    free(list);
    if (n == 0) {
        free(result);
        result = nullptr;
    }
    *out = result;
    *count = n;
    return 0;
}

void plat_free_interfaces(plat_ifaddr *list)
{
    free(list);
}

// ---- UDP sockets -------------------------------------------------------------

plat_socket plat_udp_socket(void)
{
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) return PLAT_INVALID_SOCKET;
    // The destination address of each datagram comes with IP_PKTINFO through
    // WSARecvMsg. Windows delivers a group only to the sockets whose
    // membership took it in, so there is nothing like IP_MULTICAST_ALL to
    // turn off.
    DWORD on = 1;
    if (setsockopt(s, IPPROTO_IP, IP_PKTINFO, reinterpret_cast<const char *>(&on), sizeof on) ==
            SOCKET_ERROR ||
        !load_recv_msg(s)) {
        int err = WSAGetLastError();
        closesocket(s);
        WSASetLastError(err);
        return PLAT_INVALID_SOCKET;
    }
    return static_cast<plat_socket>(s);
}

int plat_set_reuseaddr(plat_socket s)
{
    int on = 1;
    return setsockopt(to_socket(s), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&on),
                      sizeof on);
}

int plat_set_recv_buffer(plat_socket s, int bytes)
{
    if (setsockopt(to_socket(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&bytes),
                   sizeof bytes) == SOCKET_ERROR)
        return -1;
    int got = 0;
    int len = sizeof got;
    if (getsockopt(to_socket(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char *>(&got), &len) ==
        SOCKET_ERROR)
        return -1;
    return got;
}

int plat_set_multicast_loop(plat_socket s, int on)
{
    DWORD value = on ? 1 : 0;
    return setsockopt(to_socket(s), IPPROTO_IP, IP_MULTICAST_LOOP,
                      reinterpret_cast<const char *>(&value), sizeof value);
}

int plat_set_multicast_if(plat_socket s, uint32_t ifaddr)
{
    in_addr a;
    a.s_addr = ifaddr;
    return setsockopt(to_socket(s), IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char *>(&a),
                      sizeof a);
}

int plat_bind(plat_socket s, const plat_sockaddr_in *addr)
{
    sockaddr_in sin = to_sockaddr(addr);
    return bind(to_socket(s), reinterpret_cast<const sockaddr *>(&sin), sizeof sin) == SOCKET_ERROR
               ? -1
               : 0;
}

int plat_add_membership(plat_socket s, uint32_t group, uint32_t ifaddr)
{
    ip_mreq req;
    memset(&req, 0, sizeof req);
    req.imr_multiaddr.s_addr = group;
    req.imr_interface.s_addr = ifaddr;
    return setsockopt(to_socket(s), IPPROTO_IP, IP_ADD_MEMBERSHIP,
                      reinterpret_cast<const char *>(&req), sizeof req);
}

int plat_wait_readable(plat_fd_set *set, int timeout_ms)
{
    // select rejects a call without sockets at once; wait like the POSIX side.
    if (set->count == 0) {
        if (timeout_ms > 0) Sleep(static_cast<DWORD>(timeout_ms));
        return 0;
    }
    fd_set ready;
    FD_ZERO(&ready);
    for (uint32_t i = 0; i < set->count && i < PLAT_FD_SETSIZE; i++)
        FD_SET(to_socket(set->fds[i]), &ready);
    timeval tv;
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
    // The first argument is ignored by Windows Sockets.
    int n = select(0, &ready, nullptr, nullptr, timeout_ms < 0 ? nullptr : &tv);
    if (n == SOCKET_ERROR) return -1;
    // Keep the ready ones in the order of the set, whatever order select used.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < set->count; i++)
        if (FD_ISSET(to_socket(set->fds[i]), &ready)) set->fds[kept++] = set->fds[i];
    set->count = kept;
    return static_cast<int>(kept);
}

int plat_recv(plat_socket s, uint8_t *buf, int size, plat_datagram_info *info)
{
    LPFN_WSARECVMSG recv_msg = recv_msg_fn.load(std::memory_order_acquire);
    if (!recv_msg || size < 0) return PLAT_RECV_ERROR;

    sockaddr_in from;
    memset(&from, 0, sizeof from);
    WSABUF data;
    data.len = static_cast<ULONG>(size);
    data.buf = reinterpret_cast<char *>(buf);
    // Room for IP_PKTINFO and then some, aligned for the headers in it.
    alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO)) + 64];
    WSAMSG msg;
    memset(&msg, 0, sizeof msg);
    msg.name = reinterpret_cast<LPSOCKADDR>(&from);
    msg.namelen = sizeof from;
    msg.lpBuffers = &data;
    msg.dwBufferCount = 1;
    msg.Control.len = sizeof control;
    msg.Control.buf = control;
    msg.dwFlags = 0;

    DWORD got = 0;
    if (recv_msg(to_socket(s), &msg, &got, nullptr, nullptr) == SOCKET_ERROR)
        return WSAGetLastError() == WSAEMSGSIZE ? PLAT_RECV_TRUNCATED : PLAT_RECV_ERROR;
    if (msg.dwFlags & MSG_TRUNC) return PLAT_RECV_TRUNCATED;

    memset(info, 0, sizeof *info);
    info->source.family = from.sin_family;
    info->source.port = from.sin_port;
    info->source.addr = from.sin_addr.s_addr;
    if (!(msg.dwFlags & MSG_CTRUNC)) {
        for (WSACMSGHDR *c = WSA_CMSG_FIRSTHDR(&msg); c; c = WSA_CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO ||
                c->cmsg_len < WSA_CMSG_LEN(sizeof(IN_PKTINFO)))
                continue;
            IN_PKTINFO pi;
            memcpy(&pi, WSA_CMSG_DATA(c), sizeof pi);
            info->dest_addr = pi.ipi_addr.s_addr;
        }
    }
    return static_cast<int>(got);
}

int plat_recv_batch(plat_socket s, plat_datagram *out, int max)
{
    // Windows Sockets has no batch read: one datagram per call.
    if (max <= 0) return 0;
    out[0].result = plat_recv(s, out[0].buf, out[0].size, &out[0].info);
    return 1;
}

int plat_send_to(plat_socket s, const uint8_t *buf, int len, const plat_sockaddr_in *to)
{
    sockaddr_in sin = to_sockaddr(to);
    return sendto(to_socket(s), reinterpret_cast<const char *>(buf), len, 0,
                  reinterpret_cast<const sockaddr *>(&sin), sizeof sin);
}

void plat_close(plat_socket s)
{
    closesocket(to_socket(s));
}

// ---- addresses and time ------------------------------------------------------

uint32_t plat_inet_addr(const char *text)
{
    return inet_addr(text);
}

void plat_inet_ntoa(uint32_t addr, char out[PLAT_ADDR_TEXT_SIZE])
{
    // inet_ntoa's buffer belongs to the calling thread; copy it at once.
    in_addr a;
    a.s_addr = addr;
    const char *text = inet_ntoa(a);
    size_t i = 0;
    for (; text && text[i] && i + 1 < PLAT_ADDR_TEXT_SIZE; i++)
        out[i] = text[i];
    out[i] = '\0';
}

void plat_sleep_ms(int ms)
{
    if (ms > 0) Sleep(static_cast<DWORD>(ms));
}

uint64_t plat_monotonic_ms(void)
{
    return GetTickCount64();
}

int plat_write_nowait(plat_stream stream, const char *buf, size_t len)
{
    if (len > PLAT_WRITE_MAX) len = PLAT_WRITE_MAX;
    HANDLE h = GetStdHandle(stream == PLAT_STDERR ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    // A windowed program usually has no standard streams at all.
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return PLAT_WRITE_FAILED;
    // Best effort: an anonymous pipe cannot say how much room it has left,
    // so a full one that is still read holds this write until its reader
    // takes something; one whose reader has gone fails at once.
    DWORD written = 0;
    if (!WriteFile(h, buf, static_cast<DWORD>(len), &written, nullptr)) return PLAT_WRITE_FAILED;
    return static_cast<int>(written);
}

void plat_ignore_broken_pipe(void) {}
