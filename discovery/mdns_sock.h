// Multicast socket layer: one UDP socket per multicast-capable IPv4
// interface (at most 10), bound to 5353 and joined to 224.0.0.251
// (RFC 6762 3, 5, 11).
#pragma once

#include <cstdint>

#include "dns_message.h"
#include "platform.h"

struct text_list;

enum {
    MDNS_PORT = 5353,
    MDNS_MAX_SOCKS = 10,
    MDNS_WAIT_MS = 100,
    MDNS_WINSOCK_VERSION = 0x0202,
    // Asked of every socket: every device answers a query within about
    // 100 ms (RFC 6762 6), and the worker must not lose a burst of them to
    // a full buffer while the consumer catches up.
    MDNS_RECV_BUFFER = 4 << 20,
    // Datagrams read from one ready socket before the next ready one has its
    // turn: few system calls under a flood, and no interface starved.
    MDNS_RECV_BATCH = 32,
};

// ---- module state: all zero at program start and after mdns_sock_close ----
extern plat_socket mdns_socks[MDNS_MAX_SOCKS];  // open sockets in opening order
extern uint32_t mdns_sock_addr[MDNS_MAX_SOCKS]; // interface address of each socket
extern uint32_t mdns_sock_mask[MDNS_MAX_SOCKS]; // that interface's netmask
extern int mdns_sock_count;
extern plat_fd_set mdns_fds;             // every socket mdns_sock_open completed
extern plat_fd_set mdns_read_fds;        // working copy handed to the wait; ready ones not read yet
extern plat_sockaddr_in mdns_group_addr; // 224.0.0.251:5353
extern plat_sockaddr_in mdns_peer_addr;  // source of the last datagram received
extern uint16_t mdns_wsa_version;        // version the sockets library reported

// Set-up results: 0, or the step that failed, by the numbers that the
// engine's diagnostic line prints. There is no -4.
enum mdns_sock_result {
    MDNS_SOCK_OK = 0,
    MDNS_SOCK_ESTARTUP = -1,    // the sockets library will not start at 2.2, or no memory
    MDNS_SOCK_ESOCKET = -1,     // no socket
    MDNS_SOCK_EREUSEADDR = -2,  // SO_REUSEADDR
    MDNS_SOCK_ELOOP = -3,       // IP_MULTICAST_LOOP
    MDNS_SOCK_EINTERFACE = -5,  // IP_MULTICAST_IF
    MDNS_SOCK_EBIND = -6,       // bind to port 5353
    MDNS_SOCK_EMEMBERSHIP = -7, // IP_ADD_MEMBERSHIP
};

// ---- socket operations ----
// MDNS_SOCK_OK (also with no socket open), MDNS_SOCK_ESTARTUP, or the first
// failure of mdns_sock_open when no socket opened.
int mdns_sock_init(void);
// Appends the dotted address of every qualifying interface; 1 when the
// enumeration failed.
int mdns_get_interfaces(text_list *list);
// One socket per text, at most 10; MDNS_SOCK_OK when at least one opened or
// there was nothing to open, else the first failure.
int mdns_sock_open(text_list *list);
// One datagram per call, taken from a batch that is read from one ready
// socket at a time. Bytes, 0 when nothing arrived (or it came from off the
// link), -1 on failure.
int mdns_sock_recv(dns_message *msg);
// 1 when the next mdns_sock_recv has a datagram without waiting, as far as
// can be told without a wait; 0 when it would wait. Worker thread only.
int mdns_sock_pending(void);
// Whether addr (network order) lies on a subnet of an interface that has a
// socket, or is link-local.
bool mdns_sock_on_local_subnet(uint32_t addr);
void mdns_sock_send(const dns_message *msg);
void mdns_sock_reply(const dns_message *msg);
void mdns_sock_close(void);
