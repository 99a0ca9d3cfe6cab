// Feeds arbitrary bytes through reset, header and body decoding as the worker
// thread does, then checks what the decoder produced lies inside its store and
// that the encoder copes with it. With CODEC_FUZZ_POISON set, the bytes of buf
// past len are poisoned, so a read past the datagram is caught even inside buf.
#include "codec_fuzz_one.h"

#include "codec_poison.h"
#include "dns_message.h"

#include <cstdlib>
#include <cstring>

namespace
{

// Our own invariants, not the input's: a breach is a decoder fault.
void require(bool ok)
{
    if (!ok) std::abort();
}

struct Store {
    const uint8_t *begin;
    const uint8_t *end; // end of what was handed out
};

Store store_of(const dns_message *m)
{
    const uint8_t *begin = m->arena->data;
    require(m->arena->used >= 0);
    int32_t used =
        m->arena->used < int32_t{DNS_STORE_SIZE} ? m->arena->used : int32_t{DNS_STORE_SIZE};
    return {begin, begin + used};
}

void require_block(const Store &s, const void *p, size_t n)
{
    auto *b = static_cast<const uint8_t *>(p);
    require(b >= s.begin && b <= s.end && n <= static_cast<size_t>(s.end - b));
    require(reinterpret_cast<uintptr_t>(b) % alignof(void *) == 0);
}

void require_name(const Store &s, const char *name)
{
    auto *b = reinterpret_cast<const uint8_t *>(name);
    require(b >= s.begin && b < s.end);
    size_t room = static_cast<size_t>(s.end - b);
    const void *end = std::memchr(name, 0, room);
    require(end != nullptr);
    require(static_cast<const char *>(end) - name <= DNS_NAME_MAX);
}

void require_rr(const Store &s, const dns_rr *rr)
{
    require_block(s, rr, sizeof *rr);
    require_name(s, rr->name);
    switch (rr->type) {
    case DNS_TYPE_PTR:
        require_name(s, rr->rdata.ptrdname);
        break;
    case DNS_TYPE_SRV:
        require_name(s, rr->rdata.srv.target);
        break;
    case DNS_TYPE_TXT: {
        auto *t = reinterpret_cast<const uint8_t *>(rr->rdata.txt);
        require(t >= s.begin && t <= s.end && rr->rdlength + 1u <= size_t(s.end - t));
        require(t[rr->rdlength] == 0);
        break;
    }
    default:
        break;
    }
}

void require_section(const Store &s, dns_rr *const *rrs, uint16_t count)
{
    if (!count) return;
    require_block(s, rrs, count * sizeof *rrs);
    for (uint32_t i = 0; i < count; ++i)
        require_rr(s, rrs[i]);
}

void check_decoded(const dns_message *m)
{
    Store s = store_of(m);
    if (m->qdcount) {
        require_block(s, m->questions, m->qdcount * sizeof *m->questions);
        for (uint32_t i = 0; i < m->qdcount; ++i) {
            require_block(s, m->questions[i], sizeof(dns_question));
            require_name(s, m->questions[i]->name);
        }
    }
    require_section(s, m->answers, m->ancount);
    require_section(s, m->authorities, m->nscount);
    require_section(s, m->additionals, m->arcount);
}

dns_message *rx;
dns_message *tx;

} // namespace

int codec_fuzz_one(const uint8_t *data, size_t size)
{
    if (!rx && (dns_message_new(&rx) < 0 || dns_message_new(&tx) < 0)) std::abort();

    codec_receive(rx, data, size);

    dns_message_dec_header(rx);
    int rc = dns_message_dec_body(rx);
    if (rc == 0) {
        check_decoded(rx);

        // Whatever the decoder made (leading dots, long labels, cut names)
        // the encoder must handle within buf.
        dns_message_reset(tx);
        tx->id = rx->id;
        tx->qr = rx->qr;
        tx->aa = rx->aa;
        tx->qdcount = rx->qdcount;
        tx->ancount = rx->ancount;
        tx->nscount = rx->nscount;
        tx->arcount = rx->arcount;
        tx->questions = rx->questions;
        tx->answers = rx->answers;
        tx->authorities = rx->authorities;
        tx->additionals = rx->additionals;
        require(dns_message_enc(tx) == 0);
        require(tx->len >= 12 && tx->len <= DNS_MSG_SIZE);
    }

    codec_release(rx);
    return 0;
}
