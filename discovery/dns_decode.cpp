// Decoder: a received datagram to the header fields and the four sections
// (RFC 1035 4.1), following compression pointers (RFC 1035 4.1.4). The input
// comes from anyone on the link: every read goes through dns_check, every
// write stays inside the arena or the name scratch.
#include "dns_message.h"

#include <cstring>

namespace
{

// A name of at most 255 characters holds at most 128 labels, so an honest
// chain of pointers, each followed by at least one label, needs no more jumps
// than that. A name made purely of pointers adds no label bytes, so the length
// cap can't stop a loop of them; this cap does.
constexpr uint32_t DNS_MAX_JUMPS = 128;

// The bytes of the datagram: the first len bytes of buf, never more than buf.
uint32_t dns_limit(const dns_message *msg)
{
    if (msg->len <= 0) return 0;
    if (msg->len > DNS_MSG_SIZE) return DNS_MSG_SIZE;
    return static_cast<uint32_t>(msg->len);
}

// The one bounds check on received bytes: 0 when need bytes at offset at lie
// inside the datagram. Written so that nothing can overflow.
int dns_check(const dns_message *msg, int64_t at, uint32_t need)
{
    uint32_t limit = dns_limit(msg);
    if (at < 0 || at > limit) return -1;
    if (need > limit - static_cast<uint32_t>(at)) return -1;
    return 0;
}

// Copies n label or text bytes; a zero byte ends the copy and the rest become zero.
void dns_copy_until_zero(char *dst, const uint8_t *src, uint32_t n)
{
    const uint8_t *cursor = src;
    uint32_t i = 0;
    for (; i < n; ++i) {
        uint8_t c = dns_read_byte(&cursor);
        if (c == 0) break;
        dst[i] = static_cast<char>(c);
    }
    for (; i < n; ++i)
        dst[i] = 0;
}

} // namespace

uint8_t dns_read_byte(const uint8_t **cursor)
{
    uint8_t b = **cursor;
    *cursor += 1;
    return b;
}

void dns_message_skip(dns_message *msg, int32_t n)
{
    msg->pos += n;
}

int dns_message_get_u16(dns_message *msg, uint16_t *out)
{
    if (dns_check(msg, msg->pos, 2) < 0) return -1;
    const uint8_t *p = msg->buf + msg->pos;
    *out = static_cast<uint16_t>((static_cast<uint32_t>(p[0]) << 8) | p[1]);
    msg->pos += 2;
    return 0;
}

int dns_message_get_u32(dns_message *msg, uint32_t *out)
{
    if (dns_check(msg, msg->pos, 4) < 0) return -1;
    const uint8_t *p = msg->buf + msg->pos;
    *out = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
    msg->pos += 4;
    return 0;
}

// Every block is aligned for the strictest thing the store holds: pointer
// arrays and entries with pointer members.
void *dns_arena_alloc(dns_message *msg, uint32_t n)
{
    dns_arena *arena = msg->arena;
    if (!arena || arena->used < 0) return nullptr;
    constexpr uint32_t align = alignof(void *);
    uint32_t at = (static_cast<uint32_t>(arena->used) + (align - 1)) & ~(align - 1);
    arena->used = static_cast<int32_t>(at); // the padding stays counted, even on failure
    if (at > DNS_STORE_SIZE || n > DNS_STORE_SIZE - at) return nullptr;
    arena->used = static_cast<int32_t>(at + n);
    return arena->data + at;
}

int dns_message_dec_header(dns_message *msg)
{
    // A field the datagram does not hold keeps the 0 of the reset.
    uint16_t flags = 0;
    dns_message_get_u16(msg, &msg->id);
    dns_message_get_u16(msg, &flags);
    msg->qr = (flags & 0x8000) ? 1 : 0;
    msg->aa = (flags & 0x0400) ? 1 : 0;
    dns_message_get_u16(msg, &msg->qdcount);
    dns_message_get_u16(msg, &msg->ancount);
    dns_message_get_u16(msg, &msg->nscount);
    dns_message_get_u16(msg, &msg->arcount);
    return 0;
}

int dns_name_read(dns_message *msg)
{
    dns_arena *arena = msg->arena;
    if (!arena) return -1;
    arena->name_len = 0;
    if (dns_check(msg, msg->pos, 0) < 0) return -1;

    uint32_t cursor = static_cast<uint32_t>(msg->pos);
    uint32_t name_len = 0;
    uint32_t jumps = 0;
    bool jumped = false;
    bool dot = false;

    for (;;) {
        if (dns_check(msg, cursor, 1) < 0) return -1;
        const uint8_t *p = msg->buf + cursor;
        uint8_t b = dns_read_byte(&p);
        cursor += 1;
        if (!jumped) msg->pos += 1;

        if (b >= 0xC0) {
            // RFC 1035 4.1.4: a pointer, offset from the first byte of the message.
            if (dns_check(msg, cursor, 1) < 0) return -1;
            uint8_t lo = dns_read_byte(&p);
            if (!jumped) msg->pos += 1;
            jumped = true;
            if (++jumps > DNS_MAX_JUMPS) return -1;
            uint32_t offset = (static_cast<uint32_t>(b & 0x3F) << 8) | lo;
            if (offset >= dns_limit(msg)) return -1;
            cursor = offset;
            // The name goes on with a dot, even before its first label.
            dot = true;
            continue;
        }

        if (b == 0) {
            if (name_len >= DNS_NAME_SIZE) return -1;
            arena->name[name_len] = 0;
            arena->name_len = static_cast<int32_t>(name_len + 1);
            return 0;
        }

        // Lengths 64 to 191 use prefixes RFC 1035 reserves; they count as labels here.
        uint32_t need = b + (dot ? 1u : 0u);
        // The dotted text, and after it the terminator, must fit the scratch.
        if (need > DNS_NAME_MAX - name_len) return -1;
        if (dns_check(msg, cursor, b) < 0) return -1;
        if (dot) arena->name[name_len++] = '.';
        dns_copy_until_zero(arena->name + name_len, msg->buf + cursor, b);
        name_len += b;
        if (!jumped) msg->pos += b;
        cursor += b;
        dot = true;
    }
}

int dns_message_dec_name(dns_message *msg, char **out)
{
    if (dns_name_read(msg) < 0) return -1;
    uint32_t n = static_cast<uint32_t>(msg->arena->name_len);
    auto *block = static_cast<char *>(dns_arena_alloc(msg, n));
    if (!block) return -1;
    std::memcpy(block, msg->arena->name, n);
    *out = block;
    return 0;
}

int dns_message_dec_txt(dns_message *msg, char **out, uint16_t rdlength)
{
    if (dns_check(msg, msg->pos, rdlength) < 0) return -1;
    auto *block = static_cast<char *>(dns_arena_alloc(msg, rdlength + 1u));
    if (!block) return -1;
    dns_copy_until_zero(block, msg->buf + msg->pos, rdlength);
    block[rdlength] = 0;
    msg->pos += rdlength;
    *out = block;
    return 0;
}

int dns_message_dec_srv(dns_message *msg, dns_srv *srv)
{
    if (dns_message_get_u16(msg, &srv->priority) < 0) return -1;
    if (dns_message_get_u16(msg, &srv->weight) < 0) return -1;
    if (dns_message_get_u16(msg, &srv->port) < 0) return -1;
    return dns_message_dec_name(msg, &srv->target);
}

int dns_message_dec_question(dns_message *msg, dns_question *q)
{
    uint16_t qclass = 0;
    if (dns_message_dec_name(msg, &q->name) < 0) return -1;
    if (dns_message_get_u16(msg, &q->type) < 0) return -1;
    if (dns_message_get_u16(msg, &qclass) < 0) return -1;
    // RFC 6762 5.4: the top bit asks for a unicast response.
    q->unicast = (qclass & 0x8000) ? 1 : 0;
    q->qclass = static_cast<uint16_t>(qclass & 0x7FFF);
    return 0;
}

// For A, PTR and SRV the read position ends where their fields end, whatever
// rdlength says; TXT and other types consume exactly rdlength bytes.
int dns_message_dec_rr(dns_message *msg, dns_rr *rr)
{
    if (dns_message_dec_name(msg, &rr->name) < 0) return -1;
    if (dns_message_get_u16(msg, &rr->type) < 0) return -1;
    // RFC 6762 10.2: bit 15 is the cache-flush bit; kept as it stands.
    if (dns_message_get_u16(msg, &rr->rclass) < 0) return -1;
    if (dns_message_get_u32(msg, &rr->ttl) < 0) return -1;
    if (dns_message_get_u16(msg, &rr->rdlength) < 0) return -1;
    switch (rr->type) {
    case DNS_TYPE_A:
        return dns_message_get_u32(msg, &rr->rdata.a);
    case DNS_TYPE_PTR:
        return dns_message_dec_name(msg, &rr->rdata.ptrdname);
    case DNS_TYPE_TXT:
        return dns_message_dec_txt(msg, &rr->rdata.txt, rr->rdlength);
    case DNS_TYPE_SRV:
        return dns_message_dec_srv(msg, &rr->rdata.srv);
    default:
        dns_message_skip(msg, rr->rdlength);
        return 0;
    }
}

namespace
{

int dns_dec_section(dns_message *msg, dns_rr ***section, uint16_t count)
{
    if (count == 0) return 0;
    auto **rrs = static_cast<dns_rr **>(dns_arena_alloc(msg, count * uint32_t{sizeof(dns_rr *)}));
    if (!rrs) return -1;
    *section = rrs;
    for (uint32_t i = 0; i < count; ++i) {
        auto *rr = static_cast<dns_rr *>(dns_arena_alloc(msg, sizeof(dns_rr)));
        if (!rr) return -1;
        rrs[i] = rr;
        if (dns_message_dec_rr(msg, rr) < 0) return -1;
    }
    return 0;
}

} // namespace

int dns_message_dec_body(dns_message *msg)
{
    if (msg->qdcount != 0) {
        auto **qs = static_cast<dns_question **>(
            dns_arena_alloc(msg, msg->qdcount * uint32_t{sizeof(dns_question *)}));
        if (!qs) return -1;
        msg->questions = qs;
        for (uint32_t i = 0; i < msg->qdcount; ++i) {
            auto *q = static_cast<dns_question *>(dns_arena_alloc(msg, sizeof(dns_question)));
            if (!q) return -1;
            qs[i] = q;
            if (dns_message_dec_question(msg, q) < 0) return -1;
        }
    }
    if (dns_dec_section(msg, &msg->answers, msg->ancount) < 0) return -1;
    if (dns_dec_section(msg, &msg->authorities, msg->nscount) < 0) return -1;
    if (dns_dec_section(msg, &msg->additionals, msg->arcount) < 0) return -1;
    return 0;
}

int dns_message_dec(dns_message *msg)
{
    if (dns_message_dec_header(msg) < 0) return -1;
    return dns_message_dec_body(msg);
}
