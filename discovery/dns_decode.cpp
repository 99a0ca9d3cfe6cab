// Decoder: a received datagram to the header fields and the four sections
// (RFC 1035 4.1), following compression pointers (RFC 1035 4.1.4). The input
// comes from anyone on the link: every read is checked against the datagram's
// end before it is made, every write stays inside the store or the name
// scratch.
//
// It runs once per datagram on the worker thread, so it is written for speed
// without changing a result: the read position and the store's use live in a
// local cursor while a body is decoded, a record's ten fixed bytes are checked
// once, a label is checked once and copied a word at a time, a name is
// expanded straight into its store block, and a pointer to a label that an
// earlier name of the message already expanded copies that expansion whole.
#include "dns_message.h"

#include <cstring>

// The name walk runs for every name; a call per name costs more than its copy.
#if defined(__GNUC__)
#define DNS_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define DNS_ALWAYS_INLINE inline
#endif

namespace
{

// A name of at most 255 characters holds at most 128 labels, so an honest
// chain of pointers, each followed by at least one label, needs no more jumps
// than that. A name made purely of pointers adds no label bytes, so the length
// cap can't stop a loop of them; this cap does.
constexpr uint32_t DNS_MAX_JUMPS = 128;

// Every block is aligned for the strictest thing the store holds: pointer
// arrays and entries with pointer members.
constexpr uint32_t DNS_BLOCK_ALIGN = alignof(void *);

// The bytes of the datagram: the first len bytes of buf, never more than buf.
uint32_t dns_limit(const dns_message *msg)
{
    if (msg->len <= 0) return 0;
    if (msg->len > DNS_MSG_SIZE) return DNS_MSG_SIZE;
    return static_cast<uint32_t>(msg->len);
}

// Labels of the names already expanded into the store, by their offset in
// the datagram. Reading on from a label always gives the same text, so a
// pointer to one needs no walk: the text it gave before, its characters up to
// the name's end, is copied, and the name's limits are checked on its length
// and on the pointers it took. A cache: a later label in the same slot
// replaces an earlier one.
constexpr uint32_t DNS_SUFFIX_SLOTS = 64;
constexpr uint32_t DNS_SUFFIX_PENDING = 8; // labels remembered per name
static_assert(DNS_STORE_SIZE + DNS_NAME_SIZE <= 0xffff, "store offsets fit 16 bits");

// Labels of 63 bytes follow each other 64 bytes apart: a multiplicative hash
// keeps them out of each other's slot.
inline uint32_t dns_suffix_slot(uint32_t offset)
{
    return (offset * 0x9e3779b1u) >> 26;
}

struct dns_suffixes {
    uint16_t key[DNS_SUFFIX_SLOTS];  // offset + 1; 0 for an empty slot
    uint16_t text[DNS_SUFFIX_SLOTS]; // where the label's first character lies in the store
    uint8_t len[DNS_SUFFIX_SLOTS];   // characters from there to the name's end
    uint8_t jumps[DNS_SUFFIX_SLOTS]; // pointers followed from there to the name's end
};

// The labels a name walked, kept until the name has its block.
struct dns_walk {
    uint32_t count;
    uint32_t jumps; // pointers the whole name followed
    uint16_t label[DNS_SUFFIX_PENDING];
    uint8_t at[DNS_SUFFIX_PENDING];       // its first character in the name
    uint8_t jumps_at[DNS_SUFFIX_PENDING]; // pointers followed before it
};

// The message's read position and store use while it is decoded; written
// back to the message before any decoder entry point returns.
struct dns_cursor {
    const uint8_t *buf;
    uint32_t limit; // the datagram's end
    uint32_t pos;   // a negative position wraps past any limit, so nothing reads there
    dns_arena *arena;
    int32_t used; // negative: the store hands out nothing
    dns_suffixes suffixes;
};

// A cursor for fixed fields and blocks; one that reads names also needs its
// suffixes cleared (dns_cursor_of).
dns_cursor dns_cursor_for_fields(dns_message *msg)
{
    dns_cursor c;
    c.buf = msg->buf;
    c.limit = dns_limit(msg);
    c.pos = static_cast<uint32_t>(msg->pos);
    c.arena = msg->arena;
    c.used = msg->arena ? msg->arena->used : -1;
    return c;
}

dns_cursor dns_cursor_of(dns_message *msg)
{
    dns_cursor c = dns_cursor_for_fields(msg);
    std::memset(c.suffixes.key, 0, sizeof c.suffixes.key);
    return c;
}

void dns_cursor_store(dns_message *msg, const dns_cursor &c)
{
    msg->pos = static_cast<int32_t>(c.pos);
    if (c.arena) c.arena->used = c.used;
}

// One decoder step on a cursor of msg, the cursor written back after it.
// Steps that read names need the suffix slots cleared.
template <typename Step> auto dns_step(dns_message *msg, bool names, Step step)
{
    dns_cursor c = names ? dns_cursor_of(msg) : dns_cursor_for_fields(msg);
    auto rc = step(c);
    dns_cursor_store(msg, c);
    return rc;
}

// The one bounds check on received bytes: true when need bytes at pos lie
// inside the datagram. Written so that nothing can overflow.
inline bool dns_has(const dns_cursor &c, uint32_t need)
{
    return c.pos <= c.limit && need <= c.limit - c.pos;
}

// Fixed-width fields, first byte most significant; the caller checked the bytes.
inline uint16_t dns_be16(const uint8_t *p)
{
    return static_cast<uint16_t>((static_cast<uint32_t>(p[0]) << 8) | p[1]);
}

inline uint32_t dns_be32(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

inline int dns_get16(dns_cursor &c, uint16_t *out)
{
    if (!dns_has(c, 2)) return -1;
    *out = dns_be16(c.buf + c.pos);
    c.pos += 2;
    return 0;
}

inline int dns_get32(dns_cursor &c, uint32_t *out)
{
    if (!dns_has(c, 4)) return -1;
    *out = dns_be32(c.buf + c.pos);
    c.pos += 4;
    return 0;
}

inline void *dns_alloc(dns_cursor &c, uint32_t n)
{
    if (c.used < 0) return nullptr;
    uint32_t at = (static_cast<uint32_t>(c.used) + (DNS_BLOCK_ALIGN - 1)) & ~(DNS_BLOCK_ALIGN - 1);
    c.used = static_cast<int32_t>(at); // the padding stays counted, even on failure
    if (at > DNS_STORE_SIZE || n > DNS_STORE_SIZE - at) return nullptr;
    c.used = static_cast<int32_t>(at + n);
    return c.arena->data + at;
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

// Non-zero when a byte of w is zero.
inline uint64_t dns_zero_byte(uint64_t w)
{
    return (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull;
}

inline uint64_t dns_load64(const uint8_t *p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

inline void dns_store64(char *p, uint64_t w)
{
    std::memcpy(p, &w, 8);
}

// Copies n bytes (at least 1: a label, TXT data, a remembered suffix) a word
// at a time, the last words overlapping, never touching a byte outside either
// range; true when a zero byte was among them (a label or TXT data is then
// copied again the exact way).
DNS_ALWAYS_INLINE bool dns_copy_label(char *dst, const uint8_t *src, uint32_t n)
{
    uint64_t zero = 0;
    if (n >= 16) {
        for (uint32_t i = 0; i + 16 < n; i += 16) {
            const uint64_t a = dns_load64(src + i), b = dns_load64(src + i + 8);
            dns_store64(dst + i, a);
            dns_store64(dst + i + 8, b);
            zero |= dns_zero_byte(a) | dns_zero_byte(b);
        }
        const uint64_t a = dns_load64(src + n - 16), b = dns_load64(src + n - 8);
        dns_store64(dst + n - 16, a);
        dns_store64(dst + n - 8, b);
        zero |= dns_zero_byte(a) | dns_zero_byte(b);
    } else if (n >= 8) {
        const uint64_t a = dns_load64(src), b = dns_load64(src + n - 8);
        dns_store64(dst, a);
        dns_store64(dst + n - 8, b);
        zero = dns_zero_byte(a) | dns_zero_byte(b);
    } else if (n >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, src, 4);
        std::memcpy(&tail, src + n - 4, 4);
        std::memcpy(dst, &head, 4);
        std::memcpy(dst + n - 4, &tail, 4);
        zero = dns_zero_byte((static_cast<uint64_t>(head) << 32) | tail);
    } else {
        const uint8_t a = src[0], b = src[n / 2], z = src[n - 1];
        dst[0] = static_cast<char>(a);
        dst[n / 2] = static_cast<char>(b);
        dst[n - 1] = static_cast<char>(z);
        zero = a == 0 || b == 0 || z == 0;
    }
    return zero != 0;
}

// Expands the name at pos into dst, which has room for DNS_NAME_SIZE bytes.
// Returns the bytes written, terminator included, or -1. pos moves over the
// name's own bytes up to and including its first pointer and no further, also
// when the name fails. walk gets the labels walked, for dns_remember.
DNS_ALWAYS_INLINE int32_t dns_expand_name(dns_cursor &c, char *dst, dns_walk &walk)
{
    walk.count = 0;
    if (c.pos > c.limit) return -1;
    const uint8_t *const buf = c.buf;
    const uint32_t limit = c.limit;
    uint32_t at = c.pos; // the next byte to take
    uint32_t end = 0;    // pos after the first pointer
    uint32_t n = 0;      // characters in dst
    uint32_t dot = 0;    // 1 when the next label needs a dot before it
    uint32_t jumps = 0;
    int32_t rc = -1;
    for (;;) {
        if (at >= limit) break;
        const uint32_t b = buf[at++];
        if (b - 1 < 0xbf) {
            // A label; lengths 64 to 191 use prefixes RFC 1035 reserves and
            // count as labels here. The dotted text, and after it the
            // terminator, must fit the name's 256 bytes.
            if (b + dot > DNS_NAME_MAX - n) break;
            if (b > limit - at) break;
            dst[n] = '.';
            n += dot;
            if (walk.count < DNS_SUFFIX_PENDING) {
                walk.label[walk.count] = static_cast<uint16_t>(at - 1);
                walk.at[walk.count] = static_cast<uint8_t>(n);
                walk.jumps_at[walk.count] = static_cast<uint8_t>(jumps);
                walk.count += 1;
            }
            if (dns_copy_label(dst + n, buf + at, b)) dns_copy_until_zero(dst + n, buf + at, b);
            n += b;
            at += b;
            dot = 1;
            continue;
        }
        if (b == 0) {
            dst[n] = 0;
            rc = static_cast<int32_t>(n + 1);
            break;
        }
        // RFC 1035 4.1.4: a pointer, offset from the first byte of the message.
        if (at >= limit) break;
        const uint32_t offset = ((b & 0x3f) << 8) | buf[at++];
        if (jumps == 0) end = at;
        if (++jumps > DNS_MAX_JUMPS) break;
        if (offset >= limit) break;
        const uint32_t slot = dns_suffix_slot(offset);
        if (c.suffixes.key[slot] == offset + 1) {
            // Walking on would give the dot and this text, or fail on the
            // length or the pointer cap on the way.
            const uint32_t len = c.suffixes.len[slot];
            jumps += c.suffixes.jumps[slot];
            if (len + 1 > DNS_NAME_MAX - n || jumps > DNS_MAX_JUMPS) break;
            dst[n] = '.';
            dns_copy_label(dst + n + 1, c.arena->data + c.suffixes.text[slot],
                           len); // zeros and all
            n += len + 1;
            dst[n] = 0;
            rc = static_cast<int32_t>(n + 1);
            break;
        }
        at = offset;
        // The name goes on with a dot, even before its first label.
        dot = 1;
    }
    walk.jumps = jumps;
    c.pos = jumps ? end : at;
    return rc;
}

// Remembers the labels of a name that now lies complete at block_at in the store.
DNS_ALWAYS_INLINE void dns_remember(dns_cursor &c, const dns_walk &walk, uint32_t block_at,
                                    int32_t bytes)
{
    const uint32_t chars = static_cast<uint32_t>(bytes) - 1;
    for (uint32_t i = 0; i < walk.count; ++i) {
        const uint32_t slot = dns_suffix_slot(walk.label[i]);
        c.suffixes.key[slot] = static_cast<uint16_t>(walk.label[i] + 1);
        c.suffixes.text[slot] = static_cast<uint16_t>(block_at + walk.at[i]);
        c.suffixes.len[slot] = static_cast<uint8_t>(chars - walk.at[i]);
        c.suffixes.jumps[slot] = static_cast<uint8_t>(walk.jumps - walk.jumps_at[i]);
    }
}

// A name into a block of its own length. Expanded in place where the store
// has room for any name; near the store's end by way of the scratch, so that
// a name that does not fit fails as any block does.
DNS_ALWAYS_INLINE int dns_dec_name(dns_cursor &c, char **out)
{
    const uint32_t at =
        (static_cast<uint32_t>(c.used) + (DNS_BLOCK_ALIGN - 1)) & ~(DNS_BLOCK_ALIGN - 1);
    const bool in_place =
        c.used >= 0 && at <= DNS_STORE_SIZE && DNS_STORE_SIZE - at >= DNS_NAME_SIZE;
    if (!in_place) {
        if (!c.arena) return -1;
        c.arena->name_len = 0;
    }
    char *dst = in_place ? reinterpret_cast<char *>(c.arena->data + at) : c.arena->name;
    dns_walk walk;
    const int32_t n = dns_expand_name(c, dst, walk);
    if (n < 0) return -1;
    char *block = dst;
    if (in_place) {
        c.used = static_cast<int32_t>(at + static_cast<uint32_t>(n));
    } else {
        c.arena->name_len = n;
        block = static_cast<char *>(dns_alloc(c, static_cast<uint32_t>(n)));
        if (!block) return -1;
        std::memcpy(block, dst, static_cast<size_t>(n));
    }
    dns_remember(c, walk, static_cast<uint32_t>(block - reinterpret_cast<char *>(c.arena->data)),
                 n);
    *out = block;
    return 0;
}

int dns_dec_txt(dns_cursor &c, char **out, uint16_t rdlength)
{
    if (!dns_has(c, rdlength)) return -1;
    auto *block = static_cast<char *>(dns_alloc(c, rdlength + 1u));
    if (!block) return -1;
    const uint8_t *src = c.buf + c.pos;
    if (rdlength > 0 && dns_copy_label(block, src, rdlength))
        dns_copy_until_zero(block, src, rdlength);
    block[rdlength] = 0;
    c.pos += rdlength;
    *out = block;
    return 0;
}

int dns_dec_srv(dns_cursor &c, dns_srv *srv)
{
    if (dns_has(c, 6)) {
        const uint8_t *p = c.buf + c.pos;
        srv->priority = dns_be16(p);
        srv->weight = dns_be16(p + 2);
        srv->port = dns_be16(p + 4);
        c.pos += 6;
    } else {
        if (dns_get16(c, &srv->priority) < 0) return -1;
        if (dns_get16(c, &srv->weight) < 0) return -1;
        if (dns_get16(c, &srv->port) < 0) return -1;
    }
    return dns_dec_name(c, &srv->target);
}

int dns_dec_question(dns_cursor &c, dns_question *q)
{
    uint16_t qclass = 0;
    if (dns_dec_name(c, &q->name) < 0) return -1;
    if (dns_has(c, 4)) {
        q->type = dns_be16(c.buf + c.pos);
        qclass = dns_be16(c.buf + c.pos + 2);
        c.pos += 4;
    } else {
        if (dns_get16(c, &q->type) < 0) return -1;
        if (dns_get16(c, &qclass) < 0) return -1;
    }
    // RFC 6762 5.4: the top bit asks for a unicast response.
    q->unicast = (qclass & DNS_CLASS_TOP_BIT) ? 1 : 0;
    q->qclass = static_cast<uint16_t>(qclass & DNS_CLASS_MASK);
    return 0;
}

// For A, PTR and SRV the read position ends where their fields end, whatever
// rdlength says; TXT and other types consume exactly rdlength bytes.
DNS_ALWAYS_INLINE int dns_dec_rr(dns_cursor &c, dns_rr *rr)
{
    if (dns_dec_name(c, &rr->name) < 0) return -1;
    uint16_t type, rdlength;
    if (dns_has(c, 10)) {
        const uint8_t *p = c.buf + c.pos;
        type = dns_be16(p);
        rr->type = type;
        // RFC 6762 10.2: bit 15 is the cache-flush bit; kept as it stands.
        rr->rclass = dns_be16(p + 2);
        rr->ttl = dns_be32(p + 4);
        rdlength = dns_be16(p + 8);
        rr->rdlength = rdlength;
        c.pos += 10;
    } else {
        // Field by field, so that a record cut short fails where it always did.
        if (dns_get16(c, &rr->type) < 0) return -1;
        if (dns_get16(c, &rr->rclass) < 0) return -1;
        if (dns_get32(c, &rr->ttl) < 0) return -1;
        if (dns_get16(c, &rr->rdlength) < 0) return -1;
        type = rr->type;
        rdlength = rr->rdlength;
    }
    switch (type) {
    case DNS_TYPE_A:
        return dns_get32(c, &rr->rdata.a);
    case DNS_TYPE_PTR:
        return dns_dec_name(c, &rr->rdata.ptrdname);
    case DNS_TYPE_TXT:
        return dns_dec_txt(c, &rr->rdata.txt, rdlength);
    case DNS_TYPE_SRV:
        return dns_dec_srv(c, &rr->rdata.srv);
    default:
        c.pos += rdlength; // unchecked: a later read past len fails
        return 0;
    }
}

int dns_dec_section(dns_cursor &c, dns_rr ***section, uint16_t count)
{
    if (count == 0) return 0;
    auto **rrs = static_cast<dns_rr **>(dns_alloc(c, count * uint32_t{sizeof(dns_rr *)}));
    if (!rrs) return -1;
    *section = rrs;
    for (uint32_t i = 0; i < count; ++i) {
        auto *rr = static_cast<dns_rr *>(dns_alloc(c, sizeof(dns_rr)));
        if (!rr) return -1;
        rrs[i] = rr;
        if (dns_dec_rr(c, rr) < 0) return -1;
    }
    return 0;
}

int dns_dec_body(dns_cursor &c, dns_message *msg)
{
    if (msg->qdcount != 0) {
        auto **qs = static_cast<dns_question **>(
            dns_alloc(c, msg->qdcount * uint32_t{sizeof(dns_question *)}));
        if (!qs) return -1;
        msg->questions = qs;
        for (uint32_t i = 0; i < msg->qdcount; ++i) {
            auto *q = static_cast<dns_question *>(dns_alloc(c, sizeof(dns_question)));
            if (!q) return -1;
            qs[i] = q;
            if (dns_dec_question(c, q) < 0) return -1;
        }
    }
    if (dns_dec_section(c, &msg->answers, msg->ancount) < 0) return -1;
    if (dns_dec_section(c, &msg->authorities, msg->nscount) < 0) return -1;
    if (dns_dec_section(c, &msg->additionals, msg->arcount) < 0) return -1;
    return 0;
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
    return dns_step(msg, false, [&](dns_cursor &c) { return dns_get16(c, out); });
}

int dns_message_get_u32(dns_message *msg, uint32_t *out)
{
    return dns_step(msg, false, [&](dns_cursor &c) { return dns_get32(c, out); });
}

void *dns_arena_alloc(dns_message *msg, uint32_t n)
{
    return dns_step(msg, false, [&](dns_cursor &c) { return dns_alloc(c, n); });
}

int dns_message_dec_header(dns_message *msg)
{
    // A field the datagram does not hold keeps the 0 of the reset.
    return dns_step(msg, false, [&](dns_cursor &c) {
        uint16_t flags = 0;
        if (dns_has(c, 12)) {
            const uint8_t *p = c.buf + c.pos;
            msg->id = dns_be16(p);
            flags = dns_be16(p + 2);
            msg->qdcount = dns_be16(p + 4);
            msg->ancount = dns_be16(p + 6);
            msg->nscount = dns_be16(p + 8);
            msg->arcount = dns_be16(p + 10);
            c.pos += 12;
        } else {
            dns_get16(c, &msg->id);
            dns_get16(c, &flags);
            dns_get16(c, &msg->qdcount);
            dns_get16(c, &msg->ancount);
            dns_get16(c, &msg->nscount);
            dns_get16(c, &msg->arcount);
        }
        msg->qr = (flags & DNS_FLAG_QR) ? 1 : 0;
        msg->aa = (flags & DNS_FLAG_AA) ? 1 : 0;
        return 0;
    });
}

int dns_name_read(dns_message *msg)
{
    dns_arena *arena = msg->arena;
    if (!arena) return -1;
    arena->name_len = 0;
    dns_walk walk;
    int32_t n =
        dns_step(msg, true, [&](dns_cursor &c) { return dns_expand_name(c, arena->name, walk); });
    if (n < 0) return -1;
    arena->name_len = n;
    return 0;
}

int dns_message_dec_name(dns_message *msg, char **out)
{
    return dns_step(msg, true, [&](dns_cursor &c) { return dns_dec_name(c, out); });
}

int dns_message_dec_txt(dns_message *msg, char **out, uint16_t rdlength)
{
    return dns_step(msg, false, [&](dns_cursor &c) { return dns_dec_txt(c, out, rdlength); });
}

int dns_message_dec_srv(dns_message *msg, dns_srv *srv)
{
    return dns_step(msg, true, [&](dns_cursor &c) { return dns_dec_srv(c, srv); });
}

int dns_message_dec_question(dns_message *msg, dns_question *q)
{
    return dns_step(msg, true, [&](dns_cursor &c) { return dns_dec_question(c, q); });
}

int dns_message_dec_rr(dns_message *msg, dns_rr *rr)
{
    return dns_step(msg, true, [&](dns_cursor &c) { return dns_dec_rr(c, rr); });
}

int dns_message_dec_body(dns_message *msg)
{
    return dns_step(msg, true, [&](dns_cursor &c) { return dns_dec_body(c, msg); });
}

int dns_message_dec(dns_message *msg)
{
    if (dns_message_dec_header(msg) < 0) return -1;
    return dns_message_dec_body(msg);
}
