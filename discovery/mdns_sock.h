// Multicast socket layer: one UDP socket per multicast-capable IPv4
// interface (at most 10), bound to 5353 and joined to 224.0.0.251
// (RFC 6762 3, 5, 11).
#pragma once

#include <cstdint>

#include "dns_message.h"
#include "platform.h"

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

// ---- text list with a pool of recycled nodes ----
struct text_list_node {
    char *str; // not owned by the list
    text_list_node *next;
};

struct node_pool {
    int in_use;
    int free_count;
    int capacity;
    text_list_node **free_nodes; // recycle stack, top at free_count - 1
};

// The tail node is always empty (no text, next null); the texts are those
// of the nodes from head up to, not including, tail.
struct text_list {
    text_list_node *head;
    text_list_node *tail;
    node_pool *pool;
    int count;
};

// Null when memory is lacking.
text_list *text_list_new(void);
// Returns the node into whose str the caller stores the new text; null,
// with the list unchanged, when memory is lacking.
text_list_node *text_list_append(text_list *list);
// Frees the nodes, the pool and the list; not the texts.
void text_list_free(text_list *list);

node_pool *node_pool_new(void);
// A recycled node keeps the str and next it had. Null when memory is lacking.
text_list_node *node_pool_get(node_pool *pool);
// 0; -1 when the stack could not grow, in which case the node is freed.
int node_pool_put(node_pool *pool, text_list_node *node);
void node_pool_free(node_pool *pool);

// ---- socket operations ----
// 0 (also with no socket open), -1 when the sockets library will not start
// at 2.2 or memory is lacking, or the first failure code of mdns_sock_open when no socket opened.
int mdns_sock_init(void);
// Appends the dotted address of every qualifying interface; 1 when the
// enumeration failed.
int mdns_get_interfaces(text_list *list);
// One socket per text, at most 10; 0 when at least one opened or there was
// nothing to open, else the first failure code (-1, -2, -3, -5, -6, -7).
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
