// Device recognition: is a decoded message about "_http._tcp.local", and
// which device does it describe. Also the engine's own list of devices seen.
#pragma once

#include "discovery.h"
#include "dns_message.h"

// Where a datagram came from and which subnets are this machine's, for
// choosing among a device's addresses. Addresses in network order.
struct mdns_origin {
    uint32_t source;                        // 0 when unknown
    bool (*on_local_subnet)(uint32_t addr); // null when none is known
};

// The devices of one message, one per SRV record of ours in the additional,
// then the authority section. *next starts at 0; a 0 result filled the
// record and moved *next past its SRV record. Negative when there is no
// further device: -1, or -2 when every SRV record of the message is
// another maker's. origin may be null.
int mdns_extract_next_device(const dns_message *msg, const mdns_origin *origin, int *next,
                             device_record *record);
// The message's first device, with no origin.
int mdns_extract_device(const dns_message *msg, device_record *record);
int parse_instance_name(const char *name, device_record *record);
void device_record_finish(device_record *record);
int convert_mac(const char *text, uint32_t *mac_hi, uint32_t *mac_lo);

// The devices seen, oldest first, each entry holding the newest copy of one
// device (one mac_lo), with an index by mac_lo so that a record costs the
// same however many devices were seen. Nothing reads the list after
// publication, so past device_list_max entries the device seen longest ago
// makes room. Entries 0 to count - 1 are all in use; the order runs through
// older and newer.
//
// Worker thread only while discovery runs; init and free on the GUI thread
// before the worker starts and after it has ended.
struct device_list_entry {
    device_record *record; // owned
    int older;             // -1 for the oldest
    int newer;             // -1 for the newest
};
constexpr int device_list_max = 16384;
extern device_list_entry *device_list_items;
extern int device_list_count;
extern int device_list_capacity;
extern int device_list_oldest; // -1 when empty
extern int device_list_newest; // -1 when empty
void device_list_init(void);
void device_list_add(device_record *record);
void device_list_free(void);
int device_list_get(device_record **first, int *count);
