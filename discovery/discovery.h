// The discovery engine's public face: three operations, the notification
// callback, the device record and the ring through which records arrive.
#pragma once

#include <atomic>
#include <cstdint>

// One found device. Every text is terminated inside its field.
struct device_record {
    uint32_t mac_hi;   // MAC bytes 0-1 (engine use only)
    uint32_t mac_lo;   // MAC bytes 2-5 (engine use only)
    uint32_t ip_addr;  // network byte order (engine use only)
    char type[16];
    char name[17];
    char mac[18];
    char ip[17];
};

// Called on the worker thread once per published record.
typedef int (*mdns_callback_fn)(void *data);

// GUI thread only. Returns 0 when started, -1 otherwise; call mdns_stop
// afterwards in either case.
int mdns_start(mdns_callback_fn callback, void *callback_data, int32_t queue_len);
int mdns_send_query(void);
void mdns_stop(void);

// GUI thread, between mdns_start (whatever it returned) and mdns_stop: sets
// the sockets up again from the interfaces as they are now, with the worker
// stopped around it; after a failed start this is the start tried again.
// The ring and the records waiting in it stay. 0 when running, -1 when the
// sockets cannot be set up (as mdns_start).
int mdns_restart(void);
// Sockets open now; 0 while running means no interface qualified.
int mdns_socket_count(void);

// Single-producer, single-consumer ring. The consumer reads mdns_ring_write
// with acquire ordering, uses slot (mdns_ring_read & mdns_ring_mask), and only
// then stores mdns_ring_read + 1 with release ordering.
extern device_record *mdns_ring_base;
extern uint32_t mdns_ring_capacity;
extern uint32_t mdns_ring_mask;
extern std::atomic<uint32_t> mdns_ring_write;
extern std::atomic<uint32_t> mdns_ring_read;
