// Device recognition in decoded mDNS messages, and the engine's list of the
// devices seen.
#include "mdns_device.h"

#include "platform.h"
#include "text_escape.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

device_record **device_list_items;
int device_list_count;
int device_list_capacity;

namespace
{

const char service_name[] = "_http._tcp.local";

// Longest SRV owner name that is scanned at all.
constexpr size_t instance_name_max = 63;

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

// inet_ntoa's text for an address in host order, first octet most
// significant. The runtime's own goes through formatted printing, which
// costs more than the rest of the extraction.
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

struct extract_state {
    bool have_a;
    bool have_srv;
};

// -2 when an SRV owner name is not one of ours, else 0.
int take_records(dns_rr *const *records, uint32_t count, device_record *record,
                 extract_state *state)
{
    for (uint32_t i = 0; i < count; i++) {
        const dns_rr *rr = records[i];
        if (rr->type == DNS_TYPE_A) {
            char text[PLAT_ADDR_TEXT_SIZE];
            dotted_text(rr->rdata.a, text);
            // The field's last byte is never written.
            std::snprintf(record->ip, 16, "%s", text);
            state->have_a = true;
        } else if (rr->type == DNS_TYPE_SRV) {
            if (parse_instance_name(rr->name, record) < 0) return -2;
            state->have_srv = true;
        }
    }
    return 0;
}

int hex_digit(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text over the field's full width, zeros after it; the last byte is
// always a terminator.
void copy_field(char *to, const char *from, size_t width)
{
    size_t i = 0;
    for (; i + 1 < width && from[i] != '\0'; i++)
        to[i] = from[i];
    for (; i < width; i++)
        to[i] = '\0';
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

int mdns_extract_device(const dns_message *msg, device_record *record)
{
    if (!is_about_service(msg)) return -1;

    // Additional first, then authority: a probe carries its SRV record in
    // the authority section (RFC 6762 8.2), and a later record wins.
    extract_state state = {false, false};
    if (take_records(msg->additionals, msg->arcount, record, &state) < 0) return -2;
    if (take_records(msg->authorities, msg->nscount, record, &state) < 0) return -2;

    // A probe without an address, or an address without an identity, would
    // become a row that later complete answers could not replace.
    return state.have_a && state.have_srv ? 0 : -1;
}

int parse_instance_name(const char *name, device_record *record)
{
    if (!name) return -2;
    if (std::strlen(name) > instance_name_max) return -1;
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

    copy.ip_addr = plat_inet_addr(copy.ip);
    convert_mac(copy.mac, &copy.mac_hi, &copy.mac_lo);

    record->ip_addr = copy.ip_addr;
    record->mac_hi = copy.mac_hi;
    record->mac_lo = copy.mac_lo;

    // Without memory the record is still published, just not remembered.
    device_record *kept = static_cast<device_record *>(std::malloc(sizeof *kept));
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

void device_list_init(void) {}

void device_list_add(device_record *record)
{
    for (int i = 0; i < device_list_count; i++) {
        if (device_list_items[i]->mac_lo != record->mac_lo) continue;
        std::free(device_list_items[i]);
        std::memmove(&device_list_items[i], &device_list_items[i + 1],
                     (size_t)(device_list_count - i - 1) * sizeof device_list_items[0]);
        device_list_count--;
        i--;
    }

    if (device_list_count == device_list_capacity) {
        int capacity = device_list_capacity == 0 ? 2 : device_list_capacity * 2;
        void *grown =
            std::realloc(device_list_items, (size_t)capacity * sizeof device_list_items[0]);
        if (!grown) {
            std::free(record);
            return;
        }
        device_list_items = static_cast<device_record **>(grown);
        device_list_capacity = capacity;
    }
    device_list_items[device_list_count++] = record;
}

void device_list_free(void)
{
    for (int i = 0; i < device_list_count; i++)
        std::free(device_list_items[i]);
    std::free(device_list_items);
    device_list_items = nullptr;
    device_list_count = 0;
    device_list_capacity = 0;
}

int device_list_get(device_record **first, int *count)
{
    if (device_list_count == 0) return -1;
    *first = device_list_items[0];
    *count = device_list_count;
    return 0;
}
