// Device recognition in decoded mDNS messages, and the engine's list of the
// devices seen.
#include "mdns_device.h"

#include "platform.h"
#include "text_escape.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

device_list_entry *device_list_items;
int device_list_count;
int device_list_capacity;
int device_list_oldest = -1;
int device_list_newest = -1;

namespace
{

device_record *list_renew_known(uint32_t mac_lo);

const char service_name[] = "_http._tcp.local";
const char service_suffix[] = "._http._tcp.local";

// RFC 1035 2.3.4, RFC 6763 4.1.1: the instance name is one label.
constexpr size_t instance_label_max = 63;

// Our own maker's patterns, then the two firms' editions. Responders that
// compress the owner name into the PTR data give it a leading dot (the
// decoder's form for a name that starts with a pointer), so every firm also
// has a leading-dot form; the firms' ones come last so that the first four
// keep their order.
struct instance_pattern {
    const char *firm; // the literal the scan must meet first
    const char *format;
};
const instance_pattern instance_patterns[] = {
    {"Wemp", "Wemp %15s %16[^(] (%17s)._http._tcp.local"},
    {".Wemp", ".Wemp %15s %16[^(] (%17s)._http._tcp.local"},
    {"Pembrox", "Pembrox %15s %16[^(] (%17s)._http._tcp.local"},
    {"Kal-Tren", "Kal-Tren %15s %16[^(] (%17s)._http._tcp.local"},
    {".Pembrox", ".Pembrox %15s %16[^(] (%17s)._http._tcp.local"},
    {".Kal-Tren", ".Kal-Tren %15s %16[^(] (%17s)._http._tcp.local"},
};

bool name_contains_service(const char *name)
{
    return name && std::strstr(name, service_name) != nullptr;
}

// RFC 6763 4.1: the PTR owner is the service name itself, exactly.
bool name_is_service(const char *name)
{
    return name && std::strcmp(name, service_name) == 0;
}

bool is_about_service(const dns_message *msg)
{
    for (uint32_t i = 0; i < msg->qdcount; i++) {
        const dns_question *q = msg->questions[i];
        if (q->type == DNS_TYPE_ANY && name_contains_service(q->name)) return true;
    }
    for (uint32_t i = 0; i < msg->ancount; i++) {
        const dns_rr *rr = msg->answers[i];
        if (rr->type == DNS_TYPE_PTR && name_is_service(rr->name)) return true;
    }
    for (uint32_t i = 0; i < msg->nscount; i++) {
        const dns_rr *rr = msg->authorities[i];
        if (rr->type == DNS_TYPE_TXT && name_contains_service(rr->name)) return true;
    }
    return false;
}

// The instance label's length: the owner name without the leading dot that
// the decoder gives a name beginning with a pointer, and without the
// service's labels after it.
size_t instance_label_length(const char *name)
{
    const char *start = name[0] == '.' ? name + 1 : name;
    size_t length = std::strlen(start);
    const size_t suffix = sizeof service_suffix - 1;
    if (length >= suffix && std::memcmp(start + length - suffix, service_suffix, suffix) == 0)
        length -= suffix;
    return length;
}

// No device has an address of "this network", loopback, multicast or the
// reserved block with the limited broadcast (RFC 6890, RFC 5771): such a
// record would point the Configure button at this machine or nowhere.
bool address_may_be_device(uint32_t addr)
{
    const uint32_t first = addr >> 24;
    return first != 0 && first != 127 && first < 224;
}

// inet_ntoa's text for an address in host order, first octet most
// significant, at most 15 characters and the terminator. The runtime's own
// goes through formatted printing, which costs more than the rest of the
// extraction.
void dotted_text(uint32_t addr, char out[PLAT_ADDR_TEXT_SIZE])
{
    char *p = out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        unsigned octet = (addr >> shift) & 0xffu;
        if (octet >= 100) *p++ = (char)('0' + octet / 100);
        if (octet >= 10) *p++ = (char)('0' + octet / 10 % 10);
        *p++ = (char)('0' + octet % 10);
        if (shift > 0) *p++ = '.';
    }
    *p = '\0';
}

// The records extraction reads: the additional section, then the
// authority section (a probe carries its SRV record there, RFC 6762 8.2).
uint32_t taken_count(const dns_message *msg)
{
    return (uint32_t)msg->arcount + msg->nscount;
}

const dns_rr *taken_record(const dns_message *msg, uint32_t i)
{
    return i < msg->arcount ? msg->additionals[i] : msg->authorities[i - msg->arcount];
}

// Host names compare without regard to ASCII case (RFC 1035 2.3.3); the
// leading dot is the decoder's mark of a name that began with a pointer.
bool same_host(const char *a, const char *b)
{
    if (!a || !b) return false;
    if (*a == '.') a++;
    if (*b == '.') b++;
    for (;; a++, b++) {
        unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
        if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
        if (x != y) return false;
        if (x == 0) return true;
    }
}

// The best address seen so far among some A records: the datagram's source
// (the device answered from it), else the last on one of our subnets (we
// can reach it), else the last.
struct address_choice {
    bool any;
    uint32_t last;
    bool local;
    uint32_t last_local;
    bool source;
};

void consider_address(address_choice *c, uint32_t addr, const mdns_origin *origin)
{
    c->any = true;
    c->last = addr;
    if (!origin) return;
    const uint32_t net = plat_htonl(addr);
    if (origin->source != 0 && net == origin->source) c->source = true;
    if (origin->on_local_subnet && origin->on_local_subnet(net)) {
        c->local = true;
        c->last_local = addr;
    }
}

// The address (host order) of the device whose SRV record names target:
// chosen among the A records owned by target, or among all of them when
// none is. False when there is no address a device may have.
bool device_address(const dns_message *msg, const char *target, const mdns_origin *origin,
                    uint32_t *addr)
{
    address_choice owned = {}, all = {};
    const uint32_t count = taken_count(msg);
    for (uint32_t i = 0; i < count; i++) {
        const dns_rr *rr = taken_record(msg, i);
        // A refused address is as if absent: another good one still counts.
        if (rr->type != DNS_TYPE_A || !address_may_be_device(rr->rdata.a)) continue;
        consider_address(&all, rr->rdata.a, origin);
        if (same_host(rr->name, target)) consider_address(&owned, rr->rdata.a, origin);
    }
    const address_choice &c = owned.any ? owned : all;
    if (!c.any) return false;
    *addr = c.source ? plat_ntohl(origin->source) : c.local ? c.last_local : c.last;
    return true;
}

// The value of each byte as a hexadecimal digit, -1 for any other byte.
struct hex_digit_values {
    int8_t of[256];
    constexpr hex_digit_values() : of()
    {
        for (int c = 0; c < 256; c++)
            of[c] = (int8_t)(c >= '0' && c <= '9'   ? c - '0'
                             : c >= 'a' && c <= 'f' ? c - 'a' + 10
                             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                    : -1);
    }
};
constexpr hex_digit_values hex_digits;

int hex_digit(unsigned char c)
{
    return hex_digits.of[c];
}

// The text into a cleared field of the same width: zeros after it, and the
// last byte always a terminator.
void copy_field(char *to, const char *from, size_t width)
{
    for (size_t i = 0; i + 1 < width && from[i] != '\0'; i++)
        to[i] = from[i];
}

// inet_addr's result. Extraction writes plain dotted decimal, read here
// without the runtime's general parser; anything else (octal, hexadecimal,
// fewer parts) goes to the runtime.
uint32_t address_of_text(const char *text)
{
    uint32_t addr = 0;
    const char *p = text;
    for (int part = 0; part < 4; part++) {
        if (part > 0 && *p++ != '.') return plat_inet_addr(text);
        if (*p < '0' || *p > '9' || (*p == '0' && p[1] >= '0' && p[1] <= '9'))
            return plat_inet_addr(text);
        unsigned value = 0;
        for (int digits = 0; *p >= '0' && *p <= '9'; digits++, p++) {
            if (digits == 3) return plat_inet_addr(text);
            value = value * 10u + (unsigned)(*p - '0');
        }
        if (value > 255u) return plat_inet_addr(text);
        addr = (addr << 8) | value;
    }
    return *p == '\0' ? plat_htonl(addr) : plat_inet_addr(text);
}

// The text came from the network: nothing in it may drive a terminal. A
// record's text goes out in one printf, so that the line does not
// interleave with another thread's.
void print_mac_length_message(const char *text)
{
    char shown[4 * sizeof(device_record::mac) + 1];
    const char *prefix = "convert_mac: string length not valid for mac: ";
    do {
        text = text_escape_part(text, shown, sizeof shown);
        std::printf("%s%s%s", prefix, shown, *text ? "" : "\n");
        prefix = "";
    } while (*text);
}

} // namespace

int mdns_extract_next_device(const dns_message *msg, const mdns_origin *origin, int *next,
                             device_record *record)
{
    if (*next == 0 && !is_about_service(msg)) return -1;

    // After a device, the message had one of ours.
    bool ours = *next > 0;
    bool others = false;
    const uint32_t count = taken_count(msg);
    for (uint32_t i = (uint32_t)*next; i < count; i++) {
        const dns_rr *rr = taken_record(msg, i);
        if (rr->type != DNS_TYPE_SRV) continue;
        // Another maker's server on the same host leaves ours listed.
        if (parse_instance_name(rr->name, record) < 0) {
            others = true;
            continue;
        }
        ours = true;
        // A probe without an address would become a row that later
        // complete answers could not replace.
        uint32_t addr;
        if (!device_address(msg, rr->rdata.srv.target, origin, &addr)) continue;
        // At most 16 bytes: the field's last byte is never written.
        dotted_text(addr, record->ip);
        *next = (int)(i + 1);
        return 0;
    }
    *next = (int)count;
    return others && !ours ? -2 : -1;
}

int mdns_extract_device(const dns_message *msg, device_record *record)
{
    int next = 0;
    return mdns_extract_next_device(msg, nullptr, &next, record);
}

int parse_instance_name(const char *name, device_record *record)
{
    if (!name) return -2;
    if (instance_label_length(name) > instance_label_max) return -1;
    for (const instance_pattern &p : instance_patterns) {
        // A scan that fails on the firm's word assigns nothing; skip it.
        if (std::strncmp(name, p.firm, std::strlen(p.firm)) != 0) continue;
        if (std::sscanf(name, p.format, record->type, record->name, record->mac) == 3) return 0;
    }
    return -2;
}

void device_record_finish(device_record *record)
{
    device_record copy;
    std::memset(&copy, 0, sizeof copy);
    copy_field(copy.mac, record->mac, sizeof copy.mac);
    copy_field(copy.ip, record->ip, sizeof copy.ip);
    copy_field(copy.type, record->type, sizeof copy.type);
    copy_field(copy.name, record->name, sizeof copy.name);

    copy.ip_addr = address_of_text(copy.ip);
    convert_mac(copy.mac, &copy.mac_hi, &copy.mac_lo);

    record->ip_addr = copy.ip_addr;
    record->mac_hi = copy.mac_hi;
    record->mac_lo = copy.mac_lo;

    // A device seen before: its entry takes the newest copy in place.
    device_record *kept = list_renew_known(copy.mac_lo);
    if (kept) {
        *kept = copy;
        return;
    }
    // Without memory the record is still published, just not remembered.
    kept = static_cast<device_record *>(std::malloc(sizeof *kept));
    if (!kept) return;
    *kept = copy;
    device_list_add(kept);
}

// "xx:xx:xx:xx:xx:xx", hexadecimal in either case. A group that is empty or
// does not fit its byte ends the conversion; it and the later bytes stay 0.
int convert_mac(const char *text, uint32_t *mac_hi, uint32_t *mac_lo)
{
    if (std::strlen(text) != 17) {
        print_mac_length_message(text);
        return -1;
    }

    uint8_t b[6] = {0, 0, 0, 0, 0, 0};
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    for (int i = 0; i < 6; i++) {
        if (i > 0) {
            if (*p != ':') break;
            p++;
        }
        unsigned value = 0;
        int digits = 0;
        int d;
        while ((d = hex_digit(*p)) >= 0) {
            value = value * 16u + (unsigned)d;
            if (value > 0xffu) break;
            digits++;
            p++;
        }
        if (digits == 0 || value > 0xffu) break;
        b[i] = (uint8_t)value;
    }

    *mac_hi = ((uint32_t)b[0] << 8) | b[1];
    *mac_lo = ((uint32_t)b[2] << 24) | ((uint32_t)b[3] << 16) | ((uint32_t)b[4] << 8) | b[5];
    return 0;
}

// ---------------------------------------------------------------------------
// The device list's index: open addressing with linear probing, at most half
// full. The MAC comes from the network, so the hash is seeded per start: a
// sender cannot choose addresses that all fall into one run.

namespace
{

struct index_slot {
    uint32_t mac_lo;
    int entry; // -1 when the slot is empty
};

index_slot *index_slots;
uint32_t index_mask;
uint32_t index_seed;

// murmur3's finaliser: every input bit reaches every output bit.
uint32_t index_home(uint32_t mac_lo)
{
    uint32_t h = mac_lo ^ index_seed;
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h & index_mask;
}

// The slot holding mac_lo, or the empty slot where it would go.
uint32_t index_find(uint32_t mac_lo)
{
    uint32_t i = index_home(mac_lo);
    while (index_slots[i].entry >= 0 && index_slots[i].mac_lo != mac_lo)
        i = (i + 1) & index_mask;
    return i;
}

// Empties slot i and moves later members of its run back, so that no probe
// stops early at the hole.
void index_remove(uint32_t i)
{
    uint32_t j = i;
    for (;;) {
        j = (j + 1) & index_mask;
        if (index_slots[j].entry < 0) break;
        const uint32_t home = index_home(index_slots[j].mac_lo);
        // Leave j where it is when its home lies cyclically in (i, j].
        const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (stays) continue;
        index_slots[i] = index_slots[j];
        i = j;
    }
    index_slots[i].entry = -1;
}

// Room for capacity entries at most half full; the entries are indexed again.
bool index_resize(int capacity)
{
    const size_t slots = 2 * (size_t)capacity;
    index_slot *grown = static_cast<index_slot *>(std::malloc(slots * sizeof *grown));
    if (!grown) return false;
    std::free(index_slots);
    index_slots = grown;
    index_mask = (uint32_t)slots - 1;
    for (size_t i = 0; i < slots; i++)
        index_slots[i].entry = -1;
    for (int e = 0; e < device_list_count; e++) {
        const uint32_t mac_lo = device_list_items[e].record->mac_lo;
        index_slots[index_find(mac_lo)] = index_slot{mac_lo, e};
    }
    return true;
}

void list_unlink(int e)
{
    device_list_entry &entry = device_list_items[e];
    if (entry.older >= 0)
        device_list_items[entry.older].newer = entry.newer;
    else
        device_list_oldest = entry.newer;
    if (entry.newer >= 0)
        device_list_items[entry.newer].older = entry.older;
    else
        device_list_newest = entry.older;
}

void list_append(int e)
{
    device_list_entry &entry = device_list_items[e];
    entry.older = device_list_newest;
    entry.newer = -1;
    if (device_list_newest >= 0)
        device_list_items[device_list_newest].newer = e;
    else
        device_list_oldest = e;
    device_list_newest = e;
}

// Entry e takes the record and becomes the newest.
void list_renew(int e, device_record *record)
{
    std::free(device_list_items[e].record);
    device_list_items[e].record = record;
    list_unlink(e);
    list_append(e);
}

// The record of the entry for mac_lo, made the newest; null for a device
// not listed.
device_record *list_renew_known(uint32_t mac_lo)
{
    if (device_list_capacity == 0) return nullptr;
    const int e = index_slots[index_find(mac_lo)].entry;
    if (e < 0) return nullptr;
    list_unlink(e);
    list_append(e);
    return device_list_items[e].record;
}

bool list_grow(void)
{
    const int capacity = device_list_capacity == 0 ? 2 : device_list_capacity * 2;
    void *grown = std::realloc(device_list_items, (size_t)capacity * sizeof device_list_items[0]);
    if (!grown) return false;
    device_list_items = static_cast<device_list_entry *>(grown);
    if (!index_resize(capacity)) return false;
    device_list_capacity = capacity;
    return true;
}

} // namespace

void device_list_init(void)
{
    // The index of a list still filled was built with the seed it has.
    if (device_list_count > 0) return;
    // Not secret, only unknown to the sender: the start time and where the
    // stack lies.
    const uint64_t now = (uint64_t)std::chrono::steady_clock::now().time_since_epoch().count();
    int here = 0;
    const uint64_t mixed = now ^ (uint64_t)(uintptr_t)&here;
    index_seed = (uint32_t)mixed ^ (uint32_t)(mixed >> 32);
}

void device_list_add(device_record *record)
{
    if (device_list_capacity > 0) {
        const uint32_t slot = index_find(record->mac_lo);
        if (index_slots[slot].entry >= 0) {
            list_renew(index_slots[slot].entry, record);
            return;
        }
    }

    if (device_list_count == device_list_max) {
        // The device seen longest ago makes room: nothing reads it again.
        const int e = device_list_oldest;
        index_remove(index_find(device_list_items[e].record->mac_lo));
        list_renew(e, record);
        index_slots[index_find(record->mac_lo)] = index_slot{record->mac_lo, e};
        return;
    }

    if (device_list_count == device_list_capacity && !list_grow()) {
        std::free(record);
        return;
    }
    const int e = device_list_count++;
    device_list_items[e].record = record;
    list_append(e);
    index_slots[index_find(record->mac_lo)] = index_slot{record->mac_lo, e};
}

void device_list_free(void)
{
    for (int e = device_list_oldest; e >= 0; e = device_list_items[e].newer)
        std::free(device_list_items[e].record);
    std::free(device_list_items);
    std::free(index_slots);
    device_list_items = nullptr;
    index_slots = nullptr;
    index_mask = 0;
    device_list_count = 0;
    device_list_capacity = 0;
    device_list_oldest = -1;
    device_list_newest = -1;
}

int device_list_get(device_record **first, int *count)
{
    if (device_list_count == 0) return -1;
    *first = device_list_items[device_list_oldest].record;
    *count = device_list_count;
    return 0;
}
