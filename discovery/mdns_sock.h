// Multicast socket layer: one UDP socket per multicast-capable IPv4
// interface (at most 10), bound to 5353 and joined to 224.0.0.251.
#pragma once

#include "dns_message.h"

int mdns_sock_init(void);
int mdns_sock_recv(dns_message *msg);  // bytes, 0 when nothing arrived, -1 on failure
void mdns_sock_send(const dns_message *msg);
void mdns_sock_reply(const dns_message *msg);
void mdns_sock_close(void);
