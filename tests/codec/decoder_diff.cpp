// Both decoders on the same bytes, compared field by field. Both stores are
// filled with the same pattern first, so bytes neither decoder wrote are equal
// too; pointers are compared as offsets into their own store.
#include "decoder_diff.h"

#include "codec_poison.h"
#include "dns_message.h"
#include "reference_decoder.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace
{

struct Pair {
    dns_message *fast = nullptr;
    dns_message *ref = nullptr;
    Pair()
    {
        if (dns_message_new(&fast) < 0 || dns_message_new(&ref) < 0) std::abort();
    }
    ~Pair()
    {
        dns_message_free(fast);
        dns_message_free(ref);
    }
};

Pair &pair()
{
    static Pair p;
    return p;
}

// Hands the bytes to codec_receive and then fills the data store with 0xa5 and the name buffer
// with 0x5a. Both messages go through the same steps, so any byte that neither decoder writes
// holds the same filler on both sides, and the later memcmp of blocks and name text compares only
// what was decoded.
void receive(dns_message *m, const uint8_t *data, size_t size)
{
    codec_receive(m, data, size);
    std::memset(m->arena->data, 0xa5, sizeof m->arena->data);
    std::memset(m->arena->name, 0x5a, sizeof m->arena->name);
}

// Collects the first difference.
struct Diff {
    // The two messages whose stores same_place measures each pointer against: a against fast's
    // store, b against ref's.
    const dns_message *fast;
    const dns_message *ref;
    std::ostringstream out;
    // Set at the first mismatch. Every check returns at once when it is set, so out ends up
    // holding exactly one difference, the earliest one checked.
    bool any = false;

    // The unary + promotes one-byte fields such as qr or aa to int. A value of 1 then prints as
    // "1" and not as a control character.
    template <typename T> void same(const char *what, const T &a, const T &b)
    {
        if (any || a == b) return;
        any = true;
        out << what << ": fast " << +a << ", reference " << +b;
    }

    // A pointer into each store: the same offset, and inside the store.
    void same_place(const char *what, const void *a, const void *b)
    {
        if (any) return;
        // Gives the byte offset of p from the start of m's data store, or -1 when p lies outside
        // [data, data + sizeof data). For example, a pointer at data + 40 gives 40.
        auto at = [](const dns_message *m, const void *p) -> long {
            auto *q = static_cast<const uint8_t *>(p);
            if (q < m->arena->data || q >= m->arena->data + sizeof m->arena->data) return -1;
            return q - m->arena->data;
        };
        long fa = at(fast, a), ra = at(ref, b);
        // Only the reference's pointer is tested for lying outside. A fast pointer outside its
        // store gives fa = -1, which can never equal a valid ra, so it is reported as "fast at
        // -1".
        if (ra < 0) {
            any = true;
            out << what << ": the reference's pointer lies outside its store";
        } else if (fa != ra) {
            any = true;
            out << what << ": fast at " << fa << ", reference at " << ra;
        }
    }

    void same_rr(const std::string &where, const dns_rr *a, const dns_rr *b)
    {
        // The entry pointers are checked first, and the method returns before dereferencing a or
        // b. Once both offsets match and lie inside the stores, reading their fields stays within
        // each store.
        same_place((where + " entry").c_str(), a, b);
        if (any) return;
        same_place((where + " name").c_str(), a->name, b->name);
        same((where + " type").c_str(), a->type, b->type);
        same((where + " rclass").c_str(), a->rclass, b->rclass);
        same((where + " ttl").c_str(), a->ttl, b->ttl);
        same((where + " rdlength").c_str(), a->rdlength, b->rdlength);
        // The type must already match before the switch. The union member that is compared depends
        // on b->type, so both records have to be read through the same member.
        if (any) return;
        switch (b->type) {
        case DNS_TYPE_A:
            same((where + " address").c_str(), a->rdata.a, b->rdata.a);
            break;
        case DNS_TYPE_PTR:
            same_place((where + " ptrdname").c_str(), a->rdata.ptrdname, b->rdata.ptrdname);
            break;
        case DNS_TYPE_TXT:
            same_place((where + " txt").c_str(), a->rdata.txt, b->rdata.txt);
            break;
        case DNS_TYPE_SRV:
            same((where + " priority").c_str(), a->rdata.srv.priority, b->rdata.srv.priority);
            same((where + " weight").c_str(), a->rdata.srv.weight, b->rdata.srv.weight);
            same((where + " port").c_str(), a->rdata.srv.port, b->rdata.srv.port);
            same_place((where + " target").c_str(), a->rdata.srv.target, b->rdata.srv.target);
            break;
        default:
            break; // nothing is stored for other types
        }
    }

    // Takes the entry count from the reference side, after the header counts are already known to
    // be equal. With a count of zero the array pointers are not compared. The loop stops at the
    // first differing record.
    void same_section(const char *name, dns_rr *const *a, dns_rr *const *b, uint16_t count)
    {
        if (any || count == 0) return;
        same_place((std::string(name) + " array").c_str(), a, b);
        for (uint16_t i = 0; i < count && !any; ++i)
            same_rr(std::string(name) + " " + std::to_string(i), a[i], b[i]);
    }
};

} // namespace

// Runs the fast decoder as two steps, header and then body. reference::decode does the whole
// message and also lists blocks, which are ranges in its store. Those ranges are then compared
// byte for byte at the same offsets in the fast store.
std::string decoder_diff(const uint8_t *data, size_t size, int *result)
{
    // Clamps the input to DNS_MSG_SIZE, so longer inputs are cut to what one message holds.
    if (size > DNS_MSG_SIZE) size = DNS_MSG_SIZE;
    Pair &p = pair();
    receive(p.fast, data, size);
    receive(p.ref, data, size);

    dns_message_dec_header(p.fast);
    const int fast_rc = dns_message_dec_body(p.fast);
    std::vector<reference::Block> blocks;
    const int ref_rc = reference::decode(p.ref, &blocks);
    // The reference result is passed back even when the two decoders disagree.
    if (result) *result = ref_rc;

    Diff d{p.fast, p.ref, {}, false};
    const dns_message *f = p.fast, *r = p.ref;
    d.same("result", fast_rc, ref_rc);
    d.same("pos", f->pos, r->pos);
    d.same("store used", f->arena->used, r->arena->used);
    d.same("id", f->id, r->id);
    d.same("qr", f->qr, r->qr);
    d.same("aa", f->aa, r->aa);
    d.same("qdcount", f->qdcount, r->qdcount);
    d.same("ancount", f->ancount, r->ancount);
    d.same("nscount", f->nscount, r->nscount);
    d.same("arcount", f->arcount, r->arcount);
    // The comparison ends here on any difference, or when the reference failed. Section contents
    // are only compared after a successful reference decode.
    if (d.any || ref_rc != 0) return d.out.str();

    // Questions are compared inline with the same entry-before-fields order that same_rr uses, so
    // nothing is dereferenced until both entries sit at the same offset in their stores.
    if (r->qdcount) {
        d.same_place("question array", f->questions, r->questions);
        for (uint16_t i = 0; i < r->qdcount && !d.any; ++i) {
            const std::string where = "question " + std::to_string(i);
            const dns_question *a = f->questions[i], *b = r->questions[i];
            d.same_place((where + " entry").c_str(), a, b);
            if (d.any) break;
            d.same_place((where + " name").c_str(), a->name, b->name);
            d.same((where + " type").c_str(), a->type, b->type);
            d.same((where + " unicast").c_str(), a->unicast, b->unicast);
            d.same((where + " qclass").c_str(), a->qclass, b->qclass);
        }
    }
    d.same_section("answer", f->answers, r->answers, r->ancount);
    d.same_section("authority", f->authorities, r->authorities, r->nscount);
    d.same_section("additional", f->additionals, r->additionals, r->arcount);
    // By this point every pointer has been shown to sit at the same offset in its own store, so
    // comparing each block at b.at in both stores compares the data those pointers reach.
    for (const reference::Block &b : blocks) {
        if (d.any) break;
        if (std::memcmp(f->arena->data + b.at, r->arena->data + b.at, b.size) != 0) {
            d.any = true;
            d.out << "block of " << b.size << " bytes at " << b.at << " differs";
        }
    }
    return d.out.str();
}

// Starts both decoders at the same offset, start, and reads a single name. The callers pass every
// offset from 0 up to and including size.
std::string name_read_diff(const uint8_t *data, size_t size, int32_t start)
{
    if (size > DNS_MSG_SIZE) size = DNS_MSG_SIZE;
    Pair &p = pair();
    receive(p.fast, data, size);
    receive(p.ref, data, size);
    p.fast->pos = start;
    p.ref->pos = start;
    const int fast_rc = dns_name_read(p.fast);
    const int ref_rc = reference::name_read(p.ref);

    Diff d{p.fast, p.ref, {}, false};
    d.same("result", fast_rc, ref_rc);
    d.same("pos", p.fast->pos, p.ref->pos);
    d.same("name_len", p.fast->arena->name_len, p.ref->arena->name_len);
    // The text is compared only on success, and only over the reference's name_len bytes. That
    // length already equals fast's here, because any is still false.
    if (!d.any && ref_rc == 0 &&
        std::memcmp(p.fast->arena->name, p.ref->arena->name,
                    static_cast<size_t>(p.ref->arena->name_len)) != 0) {
        d.any = true;
        d.out << "name text differs";
    }
    return d.out.str();
}
