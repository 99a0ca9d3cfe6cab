// The discovery engine's public face: three operations, the notification
// callback, the device record and the ring through which records arrive.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// A device's type and name come from its instance label, at most 63 bytes
// (RFC 1035 2.3.4). The label holds at least the firm's word ("Wemp"), a
// blank, a character of the other text, a blank between the two and "(":
// what is left is the most either text can take, UTF-8 as sent.
constexpr size_t device_label_max = 63;
constexpr size_t device_firm_min = 4;
constexpr size_t device_text_max = device_label_max - device_firm_min - 4;

// One found device. Every text is terminated inside its field.
struct device_record {
    uint32_t mac_hi;  // MAC bytes 0-1 (engine use only)
    uint32_t mac_lo;  // MAC bytes 2-5 (engine use only)
    uint32_t ip_addr; // network byte order (engine use only)
    char type[device_text_max + 1];
    char name[device_text_max + 1];
    char mac[18];
    char ip[17];
};

// Called on the worker thread after it has published records, once for all
// those published since the last call: when no further datagram waits (so a
// lone record is announced at once), when half the ring's capacity has been
// published since the last call, before the worker waits for a free slot,
// and when the worker ends. Never after mdns_stop has returned. The consumer
// takes every record waiting when it is told, as the ring's rules say.
typedef int (*mdns_callback_fn)(void *data);

// GUI thread only.
// mdns_start: 0 when running (also with no socket open: see
// mdns_socket_count); -1 when it failed, after which the caller calls
// mdns_stop, or mdns_restart to try again; -2 when refused because an earlier
// start has not been stopped: nothing changed, the caller does nothing for
// it and stops the earlier run once, as usual.
int mdns_start(mdns_callback_fn callback, void *callback_data, int32_t queue_len);
// Sends the query on every open socket; -1 when not running.
int mdns_send_query(void);
// Safe in every state, also without a start; releases everything.
void mdns_stop(void);

// GUI thread, between mdns_start (whatever it returned, -2 aside) and
// mdns_stop: sets the sockets up again from the interfaces as they are now,
// with the worker stopped around it; after a failed start this is the start
// tried again. The ring and the records waiting in it stay. 0 when running,
// -1 when the start still fails (call it again later, or mdns_stop).
int mdns_restart(void);
// Sockets open now; 0 while running means no interface qualified.
int mdns_socket_count(void);

// The queue length the window and the console ask for: room for a whole
// burst of answers (every device answers one query within a fraction of a
// second), so that a consumer that is busy for a moment does not make the
// worker wait while the sockets' receive buffers overflow.
constexpr int32_t MDNS_BURST_QUEUE_LEN = 4096;

// Single-producer, single-consumer ring. The consumer reads mdns_ring_write
// with acquire ordering, uses slot (mdns_ring_read & mdns_ring_mask), and only
// then stores mdns_ring_read + 1 with release ordering, and then calls
// mdns_ring_freed.
extern device_record *mdns_ring_base;
extern uint32_t mdns_ring_capacity;
extern uint32_t mdns_ring_mask;
extern std::atomic<uint32_t> mdns_ring_write;
extern std::atomic<uint32_t> mdns_ring_read;
// Consumer thread, after it advanced mdns_ring_read: wakes the worker when it
// waits for a free slot. Cheap when it does not.
void mdns_ring_freed(void);
