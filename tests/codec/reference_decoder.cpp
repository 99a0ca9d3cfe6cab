// The reference decoder: written for plainness, not speed. Each reader
// checks its own bytes, a name is read byte by byte into the scratch and
// then copied into its block, and every pointer is followed afresh.
#include "reference_decoder.h"

#include <cstring>

namespace reference
{
namespace
{

// name_read counts every compression pointer it follows and fails once the count passes this
// bound. That bound is the only thing that ends a chain of pointers looping back on itself.
constexpr int kMaxJumps = 128; // pointers one name may follow
// alloc rounds the arena's used count up to a multiple of this before each block. Pointer arrays,
// dns_rr and dns_question structs and name bytes therefore all start at pointer-aligned offsets.
constexpr uint32_t kAlign = alignof(void *);

// Every reader advances msg->pos and allocates from msg->arena. The calls must therefore run in
// wire order: header, then questions, then the answer, authority and additional sections.
struct Decoder {
    dns_message *msg;
    std::vector<Block> *blocks;

    // Only the first len bytes, and never more than buf holds.
    int64_t limit() const
    {
        // A zero or negative len gives 0, so inside() is false for every offset and every reader
        // fails. A len above DNS_MSG_SIZE is capped to it.
        if (msg->len <= 0) return 0;
        return msg->len > DNS_MSG_SIZE ? DNS_MSG_SIZE : msg->len;
    }

    // True when the byte at offset i lies inside the datagram.
    bool inside(int64_t i) const { return i >= 0 && i < limit(); }

    // Big-endian: the bytes 0x01 0x02 give 258. Both bytes are checked before anything is written,
    // so on failure *out and pos are unchanged.
    int get_u16(uint16_t *out)
    {
        int64_t p = msg->pos;
        if (!inside(p) || !inside(p + 1)) return -1;
        *out = static_cast<uint16_t>(msg->buf[p] * 256 + msg->buf[p + 1]);
        msg->pos += 2;
        return 0;
    }

    int get_u32(uint32_t *out)
    {
        int64_t p = msg->pos;
        // Checking the first and fourth byte covers the two between. The loop builds the value
        // big-endian: 0xC0 0xA8 0x01 0x14 gives 0xC0A80114.
        if (!inside(p) || !inside(p + 3)) return -1;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v * 256 + msg->buf[p + i];
        *out = v;
        msg->pos += 4;
        return 0;
    }

    void *alloc(uint32_t n)
    {
        dns_arena *a = msg->arena;
        // A negative used count marks the arena as unusable, and no block is handed out.
        if (a->used < 0) return nullptr;
        uint32_t used = static_cast<uint32_t>(a->used);
        // Padding example with kAlign 8: used 13 becomes 16. The padded count is stored before the
        // fit check, so a failing alloc still leaves used at the aligned offset.
        while (used % kAlign != 0)
            used += 1;
        a->used = static_cast<int32_t>(used);
        // The sum is taken in 64 bits, so a large n cannot wrap past the check.
        if (uint64_t{used} + n > DNS_STORE_SIZE) return nullptr;
        a->used = static_cast<int32_t>(used + n);
        return a->data + used;
    }

    void note(const void *block, uint32_t size)
    {
        // Blocks are recorded by offset from the arena's start, in allocation order, so a
        // comparison can find the same bytes in another store.
        auto at = static_cast<uint32_t>(static_cast<const uint8_t *>(block) - msg->arena->data);
        blocks->push_back({at, size});
    }

    // The name at pos into the scratch.
    int name_read()
    {
        dns_arena *a = msg->arena;
        a->name_len = 0;
        // cursor follows pointers, while msg->pos advances only over bytes read before the first
        // jump. After a compressed name, pos sits just past the two pointer bytes.
        int64_t cursor = msg->pos;
        // A cursor equal to limit() passes here but fails the inside() check on the first byte.
        if (cursor < 0 || cursor > limit()) return -1;
        bool jumped = false;
        bool dot = false;
        int jumps = 0;
        int len = 0;
        for (;;) {
            if (!inside(cursor)) return -1;
            uint8_t b = msg->buf[cursor++];
            if (!jumped) msg->pos += 1;
            if (b >= 0xc0) {
                if (!inside(cursor)) return -1;
                uint8_t lo = msg->buf[cursor++];
                if (!jumped) msg->pos += 1;
                jumped = true;
                jumps += 1;
                if (jumps > kMaxJumps) return -1;
                // The low six bits of the first byte and the whole second byte form the offset:
                // 0xc1 0x02 gives 258. The target may lie before or after the pointer.
                int64_t offset = (b - 0xc0) * 256 + lo;
                if (offset >= limit()) return -1;
                cursor = offset;
                // Setting dot here means text reached through a pointer is joined with a dot. A
                // name that opens with a pointer therefore starts with '.' in the scratch.
                dot = true;
                continue;
            }
            if (b == 0) {
                // name_len counts the terminating zero, so a name that is just a 0 byte gives
                // name_len 1 and an empty string.
                a->name[len++] = 0;
                a->name_len = len;
                return 0;
            }
            // A label of b bytes; the dotted name must leave room for its terminator.
            if (len + (dot ? 1 : 0) + b > DNS_NAME_SIZE - 1) return -1;
            // All b bytes are checked before any is written, so a label cut off by the datagram's
            // end writes nothing of itself.
            for (int i = 0; i < b; ++i)
                if (!inside(cursor + i)) return -1;
            if (dot) a->name[len++] = '.';
            bool cut = false;
            for (int i = 0; i < b; ++i) {
                uint8_t c = msg->buf[cursor + i];
                // A zero byte inside a label zeroes it and the rest of that label. The C string
                // ends there, while len still counts all b bytes.
                if (c == 0) cut = true;
                a->name[len++] = cut ? 0 : static_cast<char>(c);
            }
            if (!jumped) msg->pos += b;
            cursor += b;
            dot = true;
        }
    }

    int name(char **out)
    {
        if (name_read() < 0) return -1;
        // The scratch is overwritten by the next read. The block copied here, terminator included,
        // is what the message keeps.
        uint32_t n = static_cast<uint32_t>(msg->arena->name_len);
        auto *block = static_cast<char *>(alloc(n));
        if (!block) return -1;
        std::memcpy(block, msg->arena->name, n);
        note(block, n);
        *out = block;
        return 0;
    }

    int txt(char **out, uint16_t rdlength)
    {
        int64_t p = msg->pos;
        // Bounds are checked before allocating, so a TXT longer than what remains allocates
        // nothing.
        if (p < 0 || p + rdlength > limit()) return -1;
        auto *block = static_cast<char *>(alloc(rdlength + 1u));
        if (!block) return -1;
        bool cut = false;
        for (uint32_t i = 0; i < rdlength; ++i) {
            uint8_t c = msg->buf[p + i];
            if (c == 0) cut = true;
            // The same zero-cut rule as names applies. The block always has rdlength + 1 bytes;
            // rdlength 0 gives a one-byte empty string.
            block[i] = cut ? 0 : static_cast<char>(c);
        }
        block[rdlength] = 0;
        note(block, rdlength + 1u);
        msg->pos += rdlength;
        *out = block;
        return 0;
    }

    int question(dns_question *q)
    {
        uint16_t qclass = 0;
        if (name(&q->name) < 0) return -1;
        if (get_u16(&q->type) < 0) return -1;
        if (get_u16(&qclass) < 0) return -1;
        // The class's top bit is split off as the unicast flag: 0x8001 gives unicast 1 and qclass
        // 1.
        q->unicast = (qclass & 0x8000) ? 1 : 0;
        q->qclass = qclass & 0x7fff;
        return 0;
    }

    int record(dns_rr *rr)
    {
        if (name(&rr->name) < 0) return -1;
        if (get_u16(&rr->type) < 0) return -1;
        if (get_u16(&rr->rclass) < 0) return -1;
        if (get_u32(&rr->ttl) < 0) return -1;
        if (get_u16(&rr->rdlength) < 0) return -1;
        // For A, PTR and SRV, pos moves by what their own fields take. Only TXT and the default
        // case move it by rdlength.
        switch (rr->type) {
        case DNS_TYPE_A:
            return get_u32(&rr->rdata.a);
        case DNS_TYPE_PTR:
            return name(&rr->rdata.ptrdname);
        case DNS_TYPE_TXT:
            return txt(&rr->rdata.txt, rr->rdlength);
        case DNS_TYPE_SRV:
            if (get_u16(&rr->rdata.srv.priority) < 0) return -1;
            if (get_u16(&rr->rdata.srv.weight) < 0) return -1;
            if (get_u16(&rr->rdata.srv.port) < 0) return -1;
            return name(&rr->rdata.srv.target);
        default:
            // No bounds check is made here. A later read starting beyond the datagram fails on its
            // own check.
            msg->pos += rr->rdlength;
            return 0;
        }
    }

    int section(dns_rr ***out, uint16_t count)
    {
        if (count == 0) return 0;
        // count is at most 65535, so the array size fits in 32 bits. The array comes first, then
        // each record's struct just before that record's name blocks.
        auto **rrs = static_cast<dns_rr **>(alloc(count * uint32_t{sizeof(dns_rr *)}));
        if (!rrs) return -1;
        *out = rrs;
        for (uint16_t i = 0; i < count; ++i) {
            auto *rr = static_cast<dns_rr *>(alloc(sizeof(dns_rr)));
            if (!rr) return -1;
            rrs[i] = rr;
            if (record(rr) < 0) return -1;
        }
        return 0;
    }

    void header()
    {
        uint16_t flags = 0;
        // Results are not checked here. A read that fails leaves its field and pos as they were,
        // and body's reads then fail on their own checks.
        get_u16(&msg->id);
        get_u16(&flags);
        // qr is bit 15 of the flags, aa bit 10.
        msg->qr = (flags & 0x8000) ? 1 : 0;
        msg->aa = (flags & 0x0400) ? 1 : 0;
        get_u16(&msg->qdcount);
        get_u16(&msg->ancount);
        get_u16(&msg->nscount);
        get_u16(&msg->arcount);
    }

    int body()
    {
        if (msg->qdcount != 0) {
            auto **qs = static_cast<dns_question **>(
                alloc(msg->qdcount * uint32_t{sizeof(dns_question *)}));
            if (!qs) return -1;
            msg->questions = qs;
            for (uint16_t i = 0; i < msg->qdcount; ++i) {
                auto *q = static_cast<dns_question *>(alloc(sizeof(dns_question)));
                if (!q) return -1;
                qs[i] = q;
                if (question(q) < 0) return -1;
            }
        }
        if (section(&msg->answers, msg->ancount) < 0) return -1;
        if (section(&msg->authorities, msg->nscount) < 0) return -1;
        if (section(&msg->additionals, msg->arcount) < 0) return -1;
        return 0;
    }
};

} // namespace

int decode(dns_message *msg, std::vector<Block> *blocks)
{
    // Cleared first, so blocks holds only this decode's blocks. The result is body's; header's
    // reads report nothing.
    blocks->clear();
    Decoder d{msg, blocks};
    d.header();
    return d.body();
}

int name_read(dns_message *msg)
{
    // name_read never calls note, so this vector stays empty. Only the arena's scratch and
    // msg->pos change.
    std::vector<Block> blocks;
    Decoder d{msg, &blocks};
    return d.name_read();
}

} // namespace reference
