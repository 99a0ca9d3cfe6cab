/*
 * Implements the platform.h calls over the one global fake::state, which tests script beforehand
 * and inspect afterwards. Sockets sit in a vector whose index is their ordinal, and fail_at makes
 * one set-up step fail for a chosen ordinal. Datagrams queued in a socket's inbox are what the
 * wait and receive calls report. Time moves only when a wait finds nothing or fails, or when a
 * sleep is asked, so tests can check exact delays. reset puts the default script back.
 */
#include "fake_platform.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace fake
{

State state;

void reset()
{
    // A fresh State drops every socket, queued datagram and record, and sets now_ms back to 1000.
    state = State();
}

Socket *socket_of(plat_socket s)
{
    // Linear search by handle. Closed sockets are still found; an unknown handle gives null.
    for (Socket &k : state.sockets)
        if (k.handle == s) return &k;
    return nullptr;
}

Socket *socket_for(const std::string &addr)
{
    uint32_t a = inet_addr(addr.c_str());
    for (Socket &k : state.sockets)
        if (k.open && k.bound && k.multicast_if == a) return &k;
    return nullptr;
}

int open_sockets()
{
    int n = 0;
    for (const Socket &k : state.sockets)
        n += k.open;
    return n;
}

namespace
{

// Handles far from 0 and not dense, as Windows hands them out.
plat_socket handle_for(size_t ordinal)
{
    // Ordinal 0 gives 1000 and ordinal 2 gives 1008.
    return (plat_socket)(1000 + 4 * ordinal);
}

bool refuses(plat_socket s, Step step)
{
    // The ordinal is the socket's index, found by pointer difference, so s must be a handle that
    // plat_udp_socket returned.
    size_t ordinal = (size_t)(socket_of(s) - &state.sockets[0]);
    auto it = state.fail_at.find((int)ordinal);
    if (it == state.fail_at.end() || it->second != step) return false;
    // Only a refused bind reports address in use. Every other refused step reports EINVAL, which
    // the membership test sees printed as "Invalid argument".
    errno = step == BIND ? EADDRINUSE : EINVAL;
    return true;
}

} // namespace

} // namespace fake

using namespace fake;

int plat_startup(uint16_t, uint16_t *version_used)
{
    // A nonzero scripted code is returned without counting a startup, so a start that fails has no
    // cleanup to match.
    if (state.startup_rc != 0) return state.startup_rc;
    state.startups++;
    *version_used = state.version_given;
    return 0;
}

void plat_cleanup(void)
{
    state.cleanups++;
}

int plat_last_error(void)
{
    return state.error_number;
}

plat_socket plat_scratch_socket(void)
{
    if (state.scratch_fails) return PLAT_INVALID_SOCKET;
    // The scratch socket has the fixed handle 7 and is kept out of state.sockets, so open_sockets
    // never counts it; plat_close recognises it by scratch_open.
    state.scratch_open = true;
    return 7;
}

int plat_get_interfaces(plat_socket, plat_ifaddr **out, int *count)
{
    *out = nullptr;
    *count = 0;
    // Outputs are cleared first, so a failure or an empty script leaves the caller with a null
    // list and a count of 0.
    if (state.enumeration_fails) return -1;
    if (state.ifaces.empty()) return 0;
    // Plain calloc, freed by plat_free_interfaces, so alloc_seam::live never counts this list.
    plat_ifaddr *list = static_cast<plat_ifaddr *>(calloc(state.ifaces.size(), sizeof *list));
    for (size_t i = 0; i < state.ifaces.size(); i++) {
        list[i].flags = state.ifaces[i].flags;
        list[i].addr = inet_addr(state.ifaces[i].addr.c_str());
        list[i].netmask = inet_addr(state.ifaces[i].mask.c_str());
        list[i].index = state.ifaces[i].index;
    }
    *out = list;
    *count = (int)state.ifaces.size();
    return 0;
}

void plat_free_interfaces(plat_ifaddr *list)
{
    free(list);
}

plat_socket plat_udp_socket(void)
{
    // The next ordinal is the vector's size, so fail_at keys count every socket asked for, refused
    // ones included.
    size_t ordinal = state.sockets.size();
    auto it = state.fail_at.find((int)ordinal);
    if (it != state.fail_at.end() && it->second == fake::SOCKET) {
        // A refused socket still takes its ordinal, so later ones keep theirs.
        Socket dead;
        // The dead entry's handle differs from PLAT_INVALID_SOCKET and from every other dead
        // ordinal's handle.
        dead.handle = PLAT_INVALID_SOCKET - 1 - ordinal;
        dead.open = false;
        state.sockets.push_back(dead);
        errno = EMFILE;
        return PLAT_INVALID_SOCKET;
    }
    Socket k;
    k.handle = handle_for(ordinal);
    state.sockets.push_back(k);
    return k.handle;
}

int plat_set_reuseaddr(plat_socket s)
{
    if (refuses(s, REUSEADDR)) return -1;
    socket_of(s)->reuseaddr = true;
    return 0;
}

int plat_set_recv_buffer(plat_socket s, int bytes)
{
    if (refuses(s, RECV_BUFFER)) return -1;
    socket_of(s)->recv_buffer = bytes;
    // Success reports the size as granted, all that was asked.
    return bytes;
}

int plat_set_multicast_loop(plat_socket s, int on)
{
    if (refuses(s, MULTICAST_LOOP)) return -1;
    socket_of(s)->multicast_loop = on;
    return 0;
}

int plat_set_multicast_if(plat_socket s, uint32_t ifaddr)
{
    if (refuses(s, MULTICAST_IF)) return -1;
    socket_of(s)->multicast_if = ifaddr;
    return 0;
}

int plat_bind(plat_socket s, const plat_sockaddr_in *addr)
{
    if (refuses(s, BIND)) return -1;
    socket_of(s)->bound = true;
    // The whole address is copied, so tests can check family, port and address.
    socket_of(s)->bound_to = *addr;
    return 0;
}

int plat_add_membership(plat_socket s, uint32_t group, uint32_t ifaddr)
{
    if (refuses(s, MEMBERSHIP)) return -1;
    socket_of(s)->groups.emplace_back(group, ifaddr);
    return 0;
}

int plat_wait_readable(plat_fd_set *set, int timeout_ms)
{
    state.waits++;
    // A scripted failure adds its delay to the clock and returns -1 with EINTR, leaving the set as
    // given.
    if (state.wait_fails_after_ms >= 0) {
        state.now_ms += (uint64_t)state.wait_fails_after_ms;
        errno = EINTR;
        return -1;
    }
    uint32_t ready = 0;
    // Compacts the set in place, keeping the order: with {A, B, C} and only C holding datagrams,
    // the set becomes {C} with count 1.
    for (uint32_t i = 0; i < set->count; i++) {
        Socket *k = socket_of(set->fds[i]);
        if (k && k->open && !k->inbox.empty()) set->fds[ready++] = set->fds[i];
    }
    set->count = ready;
    // Time passes only when nothing is ready, by the whole timeout; a ready socket answers at
    // once.
    if (ready == 0) state.now_ms += (uint64_t)timeout_ms;
    return (int)ready;
}

int plat_recv(plat_socket s, uint8_t *buf, int size, plat_datagram_info *info)
{
    Socket *k = socket_of(s);
    // Nothing is consumed when the socket is unknown, closed or empty.
    if (!k || !k->open || k->inbox.empty()) return PLAT_RECV_ERROR;
    Datagram d = k->inbox.front();
    k->inbox.pop_front();
    // A scripted result consumes the datagram and is returned in place of its bytes.
    if (d.result != 0) return d.result;
    // Too long for the buffer: the datagram is consumed, buf is left untouched and the result is
    // PLAT_RECV_TRUNCATED.
    if (d.bytes.size() > (size_t)size) return PLAT_RECV_TRUNCATED;
    std::copy(d.bytes.begin(), d.bytes.end(), buf);
    *info = plat_datagram_info{};
    info->source.family = PLAT_AF_INET;
    info->source.addr = inet_addr(d.source.c_str());
    info->source.port = htons(d.source_port);
    // The destination tells whether the datagram came to the group or to one of the socket's own
    // addresses.
    info->dest_addr = inet_addr(d.dest.c_str());
    return (int)d.bytes.size();
}

int plat_recv_batch(plat_socket s, plat_datagram *out, int max)
{
    // As Linux does it: what is queued, up to max; a failed first read is
    // one entry.
    int got = 0;
    while (got < max) {
        Socket *k = socket_of(s);
        // Only later entries stop at an empty inbox, so the first read always happens and comes
        // back as PLAT_RECV_ERROR when nothing waits.
        if (got > 0 && (!k || !k->open || k->inbox.empty())) break;
        // Counts batch calls, not datagrams.
        state.batch_reads += got == 0;
        out[got].result = plat_recv(s, out[got].buf, out[got].size, &out[got].info);
        got++;
        // An error ends the batch; a truncated entry does not.
        if (out[got - 1].result == PLAT_RECV_ERROR) break;
    }
    return got;
}

int plat_send_to(plat_socket s, const uint8_t *buf, int len, const plat_sockaddr_in *to)
{
    Socket *k = socket_of(s);
    if (!k || !k->open) return -1;
    // Exactly len bytes and the destination are recorded.
    k->sent.push_back(Sent{std::vector<uint8_t>(buf, buf + len), *to});
    return len;
}

void plat_close(plat_socket s)
{
    // Handle 7 closes the scratch socket only while it is open; after that it goes through
    // socket_of like any handle.
    if (s == 7 && state.scratch_open) {
        state.scratch_open = false;
        return;
    }
    // The entry is kept, marked closed, so ordinals and records stay for the test's checks.
    if (Socket *k = socket_of(s)) k->open = false;
}

uint32_t plat_inet_addr(const char *text)
{
    return inet_addr(text);
}

void plat_inet_ntoa(uint32_t addr, char out[PLAT_ADDR_TEXT_SIZE])
{
    in_addr a;
    a.s_addr = addr;
    inet_ntop(AF_INET, &a, out, PLAT_ADDR_TEXT_SIZE);
}

void plat_sleep_ms(int ms)
{
    state.sleeps.push_back(ms);
    state.now_ms += (uint64_t)ms;
}

uint64_t plat_monotonic_ms(void)
{
    return state.now_ms;
}

// The socket layer's messages, through the runtime's streams so that a test
// can capture them.
int plat_write_nowait(plat_stream stream, const char *buf, size_t len)
{
    // Anything but PLAT_STDERR goes to stdout. The flush puts the text in the stream before the
    // test collects its capture.
    FILE *to = stream == PLAT_STDERR ? stderr : stdout;
    size_t n = fwrite(buf, 1, len, to);
    fflush(to);
    return (int)n;
}

void plat_ignore_broken_pipe(void) {}
