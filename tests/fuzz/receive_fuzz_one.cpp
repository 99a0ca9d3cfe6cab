// The worker's pass after the socket: reset, copy, header and body decoding,
// and for a decoded message recognition of every device into a cleared
// slot, each record's finish and the device list, then every text as the
// console prints it.
// With CODEC_FUZZ_POISON set, the bytes of buf past len are poisoned, so a
// read past the datagram is caught even inside buf.
#include "receive_fuzz_one.h"

#include "codec_poison.h"
#include "dns_message.h"
#include "mdns_device.h"
#include "platform.h"
#include "text_escape.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// Our own invariants, not the input's: a breach is an engine fault.
void require(bool ok)
{
    if (!ok) std::abort();
}

// Every text ends inside its field; the escaped copy holds no raw control byte.
void require_text(const char *field, size_t width)
{
    const char *end = static_cast<const char *>(std::memchr(field, 0, width));
    require(end != nullptr);
    std::string shown = escape_for_terminal(field);
    for (unsigned char c : shown)
        require(c >= 0x20 && c != 0x7f);
}

void require_record(const device_record *r)
{
    require_text(r->type, sizeof r->type);
    require_text(r->name, sizeof r->name);
    require_text(r->mac, sizeof r->mac);
    require_text(r->ip, sizeof r->ip);
}

// The list holds the device just added once, as the newest, every entry
// inside the bound with terminated texts, and the order walks the same both
// ways.
void require_device_list(const device_record *added)
{
    require(device_list_count >= 1 && device_list_count <= device_list_capacity &&
            device_list_capacity <= device_list_max);
    require(device_list_items != nullptr);
    int same = 0, walked = 0, last = -1;
    for (int e = device_list_oldest; e >= 0; e = device_list_items[e].newer) {
        require(e < device_list_count && ++walked <= device_list_count);
        require(device_list_items[e].older == last);
        const device_record *r = device_list_items[e].record;
        require(r != nullptr);
        require_record(r);
        if (r->mac_lo == added->mac_lo) same++;
        last = e;
    }
    require(walked == device_list_count && last == device_list_newest);
    require(same == 1 && device_list_items[device_list_newest].record->mac_lo == added->mac_lo);
    device_record *first = nullptr;
    int count = -1;
    require(device_list_get(&first, &count) == 0);
    require(first == device_list_items[device_list_oldest].record && count == device_list_count);
}

// 10.0.0.0/8 is the fuzzing machine's subnet.
bool on_fuzz_subnet(uint32_t addr)
{
    return (plat_ntohl(addr) >> 24) == 10;
}

dns_message *rx;

} // namespace

int receive_fuzz_one(const uint8_t *data, size_t size)
{
    if (!rx && dns_message_new(&rx) < 0) std::abort();

    codec_receive(rx, data, size);

    dns_message_dec_header(rx);
    if (dns_message_dec_body(rx) == 0) {
        // Every device of the message, as the worker walks them.
        const mdns_origin origin = {plat_htonl(0x0a000002u), on_fuzz_subnet};
        const int records = (int)rx->arcount + (int)rx->nscount;
        int next = 0;
        for (int devices = 0;; devices++) {
            device_record slot;
            std::memset(&slot, 0, sizeof slot);
            const int before = next;
            int rc = mdns_extract_next_device(rx, &origin, &next, &slot);
            require(rc == 0 || rc == -1 || (rc == -2 && devices == 0));
            // Also a rejected message leaves terminated texts in the slot.
            require_record(&slot);
            if (rc < 0) break;
            require(next > before && next <= records);
            device_record_finish(&slot);
            require_record(&slot);
            require_device_list(&slot);
        }
    }
    codec_release(rx);

    // Distinct devices grow the list by design; keep the fuzzer's memory flat.
    if (device_list_count > 64) device_list_free();
    return 0;
}
