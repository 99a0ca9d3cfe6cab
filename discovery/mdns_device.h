// Device recognition: is a decoded message about "_http._tcp.local", and
// which device does it describe. Also the engine's own list of devices seen.
#pragma once

#include "discovery.h"
#include "dns_message.h"

int mdns_extract_device(const dns_message *msg, device_record *record);
int parse_instance_name(const char *name, device_record *record);
void device_record_finish(device_record *record);
int convert_mac(const char *text, uint32_t *mac_hi, uint32_t *mac_lo);

// Worker thread only while discovery runs; init and free on the GUI thread
// before the worker starts and after it has ended.
extern device_record **device_list_items;
extern int device_list_count;
extern int device_list_capacity;
void device_list_init(void);
void device_list_add(device_record *record);
void device_list_free(void);
int device_list_get(device_record **first, int *count);
