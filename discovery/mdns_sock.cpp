// Multicast socket layer over platform.h. One socket per qualifying IPv4
// interface, bound to the any-address on 5353 and joined to the group on its
// own interface. Reads a ready socket in batches and hands the datagrams
// out one per receive; waits at most 100 ms when none is left.
#include "mdns_sock.h"
#include "text_list.h"

#include "diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

plat_socket mdns_socks[MDNS_MAX_SOCKS];
uint32_t mdns_sock_addr[MDNS_MAX_SOCKS];
uint32_t mdns_sock_mask[MDNS_MAX_SOCKS];
int mdns_sock_count;
plat_fd_set mdns_fds;
plat_fd_set mdns_read_fds;
plat_sockaddr_in mdns_group_addr;
plat_sockaddr_in mdns_peer_addr;
uint16_t mdns_wsa_version;

namespace
{

const char MDNS_GROUP_TEXT[] = "224.0.0.251";

// Whether plat_startup succeeded and is still to be matched by plat_cleanup.
bool mdns_lib_started;

// The interfaces of the last enumeration, so that opening a socket can find
// its interface's netmask from the address text alone.
plat_ifaddr *mdns_ifs;
int mdns_if_count;

// The other addresses of the interfaces that have a socket: their subnets
// are local too, though they get no socket of their own.
constexpr int MDNS_MAX_SUBNETS = 4 * MDNS_MAX_SOCKS;
uint32_t mdns_subnet_addr[MDNS_MAX_SUBNETS];
uint32_t mdns_subnet_mask[MDNS_MAX_SUBNETS];
int mdns_subnet_count;

// Where the next receive starts looking among the ready sockets: after the
// one read last, so that a flood on one interface cannot starve the others.
int mdns_next_sock;

// The datagrams of the last batch read, handed out one per receive. The
// sockets of the last wait that are not read yet stay in mdns_read_fds, so
// that a round of ready sockets costs one wait.
uint8_t mdns_batch_buf[MDNS_RECV_BATCH][DNS_MSG_SIZE];
plat_datagram mdns_batch[MDNS_RECV_BATCH];
int mdns_batch_count;
int mdns_batch_next;

void forget_interfaces(void)
{
    if (mdns_ifs) plat_free_interfaces(mdns_ifs);
    mdns_ifs = nullptr;
    mdns_if_count = 0;
}

char *copy_text(const char *text)
{
    size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(malloc(n));
    if (copy) memcpy(copy, text, n);
    return copy;
}

// RFC 3927: 169.254.0.0/16 is on the link by definition.
bool is_link_local(uint32_t addr)
{
    return (plat_ntohl(addr) & 0xffff0000u) == 0xa9fe0000u;
}

// Whether another address of entry i's interface gets the interface's one
// socket instead: a second socket there would send every query twice and
// take every group datagram twice. The first address that is not link-local
// is preferred, since our query's source is where unicast answers go, and a
// responder on the other subnet may have no route to 169.254.0.0/16.
bool interface_has_better_address(int i)
{
    if (mdns_ifs[i].index == 0) return false;
    bool i_link_local = is_link_local(mdns_ifs[i].addr);
    for (int j = 0; j < mdns_if_count; j++) {
        if (j == i || mdns_ifs[j].index != mdns_ifs[i].index) continue;
        bool j_link_local = is_link_local(mdns_ifs[j].addr);
        if (j_link_local != i_link_local) {
            if (!j_link_local) return true;
        } else if (j < i) {
            return true;
        }
    }
    return false;
}

void remember_other_subnets(void)
{
    mdns_subnet_count = 0;
    for (int s = 0; s < mdns_sock_count; s++) {
        uint32_t index = 0;
        for (int i = 0; i < mdns_if_count; i++)
            if (mdns_ifs[i].addr == mdns_sock_addr[s]) index = mdns_ifs[i].index;
        if (index == 0) continue;
        for (int i = 0; i < mdns_if_count && mdns_subnet_count < MDNS_MAX_SUBNETS; i++) {
            if (mdns_ifs[i].index != index || mdns_ifs[i].addr == mdns_sock_addr[s]) continue;
            mdns_subnet_addr[mdns_subnet_count] = mdns_ifs[i].addr;
            mdns_subnet_mask[mdns_subnet_count] = mdns_ifs[i].netmask;
            mdns_subnet_count++;
        }
    }
}

// An address we did not enumerate counts as a subnet of its own.
uint32_t netmask_of(uint32_t addr)
{
    for (int i = 0; i < mdns_if_count; i++)
        if (mdns_ifs[i].addr == addr) return mdns_ifs[i].netmask;
    return 0xffffffffu;
}

// Opens one socket for the interface with dotted address `text`; its handle
// sits in mdns_socks[mdns_sock_count] meanwhile. On failure the step's
// message is printed, the socket closed and the step's code returned.
int open_one(const char *text)
{
    plat_socket s = plat_udp_socket();
    mdns_socks[mdns_sock_count] = s;
    if (s == PLAT_INVALID_SOCKET) {
        diag_error("Opening datagram socket error");
        return MDNS_SOCK_ESOCKET;
    }

    // Best effort: a smaller buffer only loses more of a burst.
    plat_set_recv_buffer(s, MDNS_RECV_BUFFER);

    uint32_t ifaddr = plat_inet_addr(text);
    const char *message = nullptr;
    int code = MDNS_SOCK_OK;
    if (plat_set_reuseaddr(s) < 0) {
        message = "Setting SO_REUSEADDR error";
        code = MDNS_SOCK_EREUSEADDR;
    } else if (plat_set_multicast_loop(s, 0) < 0) {
        // Our own queries would otherwise come back to us.
        message = "Setting IP_MULTICAST_LOOP error";
        code = MDNS_SOCK_ELOOP;
    } else if (plat_set_multicast_if(s, ifaddr) < 0) {
        message = "Setting local interface error";
        code = MDNS_SOCK_EINTERFACE;
    } else {
        plat_sockaddr_in local;
        memset(&local, 0, sizeof local);
        local.family = PLAT_AF_INET;
        local.port = plat_htons(MDNS_PORT);
        local.addr = plat_inet_addr("0.0.0.0");
        if (plat_bind(s, &local) != 0) {
            message = "Binding datagram socket error";
            code = MDNS_SOCK_EBIND;
        } else if (plat_add_membership(s, plat_inet_addr(MDNS_GROUP_TEXT), ifaddr) < 0) {
            message = "Adding multicast group error";
            code = MDNS_SOCK_EMEMBERSHIP;
        }
    }
    if (code != MDNS_SOCK_OK) {
        diag_error(message);
        plat_close(s);
        mdns_socks[mdns_sock_count] = 0;
        return code;
    }

    mdns_sock_addr[mdns_sock_count] = ifaddr;
    mdns_sock_mask[mdns_sock_count] = netmask_of(ifaddr);
    plat_fd_add(&mdns_fds, s);
    mdns_sock_count += 1;
    return MDNS_SOCK_OK;
}

bool on_local_subnet(uint32_t addr)
{
    if (is_link_local(addr)) return true;
    for (int i = 0; i < mdns_sock_count; i++)
        if (((addr ^ mdns_sock_addr[i]) & mdns_sock_mask[i]) == 0) return true;
    for (int i = 0; i < mdns_subnet_count; i++)
        if (((addr ^ mdns_subnet_addr[i]) & mdns_subnet_mask[i]) == 0) return true;
    return false;
}

// RFC 6762 6 and 11: only datagrams from port 5353 count; what is sent to
// the group is from the link whatever its source (devices on a foreign
// subnet must still be found); a unicast datagram only from a local subnet.
bool from_the_link(const plat_datagram_info *info)
{
    if (plat_ntohs(info->source.port) != MDNS_PORT) return false;
    if (info->dest_addr == mdns_group_addr.addr) return true;
    return on_local_subnet(info->source.addr);
}

void drop_from_set(plat_fd_set *set, plat_socket s)
{
    uint32_t kept = 0;
    for (uint32_t i = 0; i < set->count; i++)
        if (set->fds[i] != s) set->fds[kept++] = set->fds[i];
    set->count = kept;
}

// Reads a batch from the next socket that the last wait found ready and has
// not been read since. False when none is left.
bool read_next_ready(void)
{
    for (int k = 0; k < mdns_sock_count; k++) {
        int i = (mdns_next_sock + k) % mdns_sock_count;
        if (!plat_fd_isset(&mdns_read_fds, mdns_socks[i])) continue;
        drop_from_set(&mdns_read_fds, mdns_socks[i]);
        mdns_next_sock = (i + 1) % mdns_sock_count;
        for (int j = 0; j < MDNS_RECV_BATCH; j++) {
            mdns_batch[j].buf = mdns_batch_buf[j];
            mdns_batch[j].size = DNS_MSG_SIZE;
        }
        mdns_batch_count = plat_recv_batch(mdns_socks[i], mdns_batch, MDNS_RECV_BATCH);
        mdns_batch_next = 0;
        return mdns_batch_count > 0;
    }
    mdns_read_fds.count = 0;
    return false;
}

bool batch_left(void)
{
    return mdns_batch_next < mdns_batch_count;
}

void send_to_all(const dns_message *msg, const plat_sockaddr_in *to)
{
    if (msg->len < 0 || msg->len > DNS_MSG_SIZE) return;
    for (int i = 0; i < mdns_sock_count; i++)
        plat_send_to(mdns_socks[i], msg->buf, msg->len, to);
}

} // namespace

bool mdns_sock_on_local_subnet(uint32_t addr)
{
    return on_local_subnet(addr);
}

int mdns_sock_init(void)
{
    uint16_t used = 0;
    if (plat_startup(MDNS_WINSOCK_VERSION, &used) != 0) return MDNS_SOCK_ESTARTUP;
    mdns_wsa_version = used;
    if (mdns_wsa_version != MDNS_WINSOCK_VERSION) {
        plat_cleanup();
        mdns_wsa_version = 0;
        return MDNS_SOCK_ESTARTUP;
    }
    mdns_lib_started = true;

    memset(&mdns_group_addr, 0, sizeof mdns_group_addr);
    mdns_group_addr.family = PLAT_AF_INET;
    mdns_group_addr.addr = plat_inet_addr(MDNS_GROUP_TEXT);
    mdns_group_addr.port = plat_htons(MDNS_PORT);

    text_list *list = text_list_new();
    if (!list) return MDNS_SOCK_ESTARTUP;
    mdns_get_interfaces(list); // a failed enumeration leaves the list empty
    int rc = mdns_sock_open(list);
    for (text_list_node *node = list->head; node != list->tail; node = node->next)
        free(node->str);
    text_list_free(list);
    forget_interfaces();
    return rc;
}

int mdns_get_interfaces(text_list *list)
{
    plat_socket scratch = plat_scratch_socket();
    if (scratch == PLAT_INVALID_SOCKET) {
        diag_linef("Failed to get a socket. Error %d", plat_last_error());
        return 1;
    }
    forget_interfaces();
    if (plat_get_interfaces(scratch, &mdns_ifs, &mdns_if_count) < 0) {
        diag_linef("Failed calling WSAIoctl: Error %d", plat_last_error());
        plat_close(scratch);
        mdns_ifs = nullptr;
        mdns_if_count = 0;
        return 1;
    }
    for (int i = 0; i < mdns_if_count; i++) {
        uint32_t flags = mdns_ifs[i].flags;
        // Up and broadcast are not looked at: a down interface is used.
        if (flags & PLAT_IFF_LOOPBACK) continue;
        if (flags & PLAT_IFF_POINTTOPOINT) continue;
        if (!(flags & PLAT_IFF_MULTICAST)) continue;
        if (interface_has_better_address(i)) continue;
        char text[PLAT_ADDR_TEXT_SIZE];
        plat_inet_ntoa(mdns_ifs[i].addr, text);
        text_list_node *node = text_list_append(list);
        if (!node) break; // out of memory: the interfaces listed so far
        node->str = copy_text(text);
    }
    plat_close(scratch);
    return 0;
}

int mdns_sock_open(text_list *list)
{
    mdns_sock_count = 0;
    mdns_next_sock = 0;
    int first_failure = MDNS_SOCK_OK;
    // An interface that refuses a step is passed over: one odd adapter must
    // not leave the others unused.
    for (text_list_node *node = list->head; node != list->tail && mdns_sock_count < MDNS_MAX_SOCKS;
         node = node->next) {
        int rc = open_one(node->str ? node->str : "");
        if (rc != MDNS_SOCK_OK && first_failure == MDNS_SOCK_OK) first_failure = rc;
    }
    remember_other_subnets();
    return mdns_sock_count > 0 ? MDNS_SOCK_OK : first_failure;
}

int mdns_sock_recv(dns_message *msg)
{
    msg->len = 0;
    if (!batch_left() && !read_next_ready()) {
        if (mdns_sock_count == 0) {
            // Nothing to wait on: wait anyway, so the caller's loop does not spin.
            plat_sleep_ms(MDNS_WAIT_MS);
            return 0;
        }
        mdns_read_fds = mdns_fds;
        uint64_t start = plat_monotonic_ms();
        int ready = plat_wait_readable(&mdns_read_fds, MDNS_WAIT_MS);
        if (ready < 0) {
            mdns_read_fds.count = 0;
            uint64_t waited = plat_monotonic_ms() - start;
            if (waited < MDNS_WAIT_MS) plat_sleep_ms(MDNS_WAIT_MS - (int)waited);
            return 0;
        }
        if (ready == 0 || !read_next_ready()) return 0;
    }

    const plat_datagram &d = mdns_batch[mdns_batch_next++];
    if (d.result < 0) {
        // Also an over-long datagram: it is lost.
        msg->len = -1;
        return -1;
    }
    if (!from_the_link(&d.info)) return 0;
    mdns_peer_addr = d.info.source;
    memcpy(msg->buf, d.buf, (size_t)d.result);
    msg->len = d.result;
    return d.result;
}

int mdns_sock_pending(void)
{
    if (batch_left() || mdns_read_fds.count > 0) return 1;
    if (mdns_sock_count == 0) return 0;
    mdns_read_fds = mdns_fds;
    if (plat_wait_readable(&mdns_read_fds, 0) > 0) return 1;
    mdns_read_fds.count = 0;
    return 0;
}

void mdns_sock_send(const dns_message *msg)
{
    send_to_all(msg, &mdns_group_addr);
}

void mdns_sock_reply(const dns_message *msg)
{
    send_to_all(msg, &mdns_peer_addr);
}

void mdns_sock_close(void)
{
    for (int i = 0; i < mdns_sock_count; i++)
        plat_close(mdns_socks[i]);
    if (mdns_lib_started) plat_cleanup();
    mdns_lib_started = false;
    // As at program start, so that the layer can be set up again.
    memset(mdns_socks, 0, sizeof mdns_socks);
    memset(mdns_sock_addr, 0, sizeof mdns_sock_addr);
    memset(mdns_sock_mask, 0, sizeof mdns_sock_mask);
    mdns_sock_count = 0;
    mdns_next_sock = 0;
    mdns_batch_count = 0;
    mdns_batch_next = 0;
    mdns_subnet_count = 0;
    memset(&mdns_fds, 0, sizeof mdns_fds);
    memset(&mdns_read_fds, 0, sizeof mdns_read_fds);
    memset(&mdns_group_addr, 0, sizeof mdns_group_addr);
    memset(&mdns_peer_addr, 0, sizeof mdns_peer_addr);
    mdns_wsa_version = 0;
    forget_interfaces();
}
