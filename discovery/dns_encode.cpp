// Encoder: a filled dns_message to the bytes of a datagram (RFC 1035 4.1).
// Every name is written in full; there is no compression on output.
#include "dns_message.h"

#include <cstring>

namespace
{

// Bytes left in buf at pos; a pos outside buf leaves no room at all.
uint32_t dns_room(const dns_message *msg)
{
    if (msg->pos < 0 || msg->pos > DNS_MSG_SIZE) return 0;
    return static_cast<uint32_t>(DNS_MSG_SIZE - msg->pos);
}

void dns_put_byte(dns_message *msg, uint8_t b)
{
    msg->buf[msg->pos] = b;
    msg->pos += 1;
}

} // namespace

void dns_put_u16_at(uint8_t *place, uint16_t value)
{
    place[0] = static_cast<uint8_t>(value >> 8);
    place[1] = static_cast<uint8_t>(value);
}

int dns_message_put_u16(dns_message *msg, uint16_t value)
{
    if (2 > dns_room(msg)) return -1;
    dns_put_u16_at(msg->buf + msg->pos, value);
    msg->pos += 2;
    return 0;
}

int dns_message_put_u32(dns_message *msg, uint32_t value)
{
    if (4 > dns_room(msg)) return -1;
    uint8_t *p = msg->buf + msg->pos;
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
    msg->pos += 4;
    return 0;
}

int dns_message_reserve(dns_message *msg, uint8_t **place, int32_t n)
{
    if (n < 0 || static_cast<uint32_t>(n) > dns_room(msg)) return -1;
    *place = msg->buf + msg->pos;
    msg->pos += n;
    return 0;
}

// RFC 1035 3.1: length-prefixed labels, then a zero byte.
int dns_message_enc_name(dns_message *msg, const char *name, int32_t *written)
{
    const int32_t start = msg->pos;
    const char *p = name ? name : "";

    while (*p) {
        uint8_t *len_byte;
        if (dns_message_reserve(msg, &len_byte, 1) < 0) return -1;
        uint32_t count = 0;
        for (; *p && *p != '.'; ++p) {
            // RFC 1035 2.3.4: 63 octets a label, 255 a name.
            if (++count > DNS_LABEL_MAX) return -1;
            if (msg->pos - start > DNS_NAME_MAX) return -1;
            if (1 > dns_room(msg)) return -1;
            dns_put_byte(msg, static_cast<uint8_t>(*p));
        }
        *len_byte = static_cast<uint8_t>(count);
        if (*p == '.') ++p; // a final dot adds nothing
    }
    if (1 > dns_room(msg)) return -1;
    dns_put_byte(msg, 0);
    *written = msg->pos - start;
    return 0;
}

int dns_message_enc_header(dns_message *msg)
{
    uint16_t flags = 0;
    if (msg->qr) flags |= DNS_FLAG_QR;
    if (msg->aa) flags |= DNS_FLAG_AA;
    dns_message_put_u16(msg, msg->id);
    dns_message_put_u16(msg, flags);
    dns_message_put_u16(msg, msg->qdcount);
    dns_message_put_u16(msg, msg->ancount);
    dns_message_put_u16(msg, msg->nscount);
    dns_message_put_u16(msg, msg->arcount);
    return 0;
}

int dns_message_enc_question(dns_message *msg, const dns_question *q)
{
    int32_t written = 0;
    dns_message_enc_name(msg, q->name, &written);
    dns_message_put_u16(msg, q->type);
    // RFC 6762 5.4: the top bit of the class asks for a unicast response.
    uint16_t qclass = q->qclass;
    if (q->unicast) qclass = static_cast<uint16_t>(qclass | DNS_CLASS_TOP_BIT);
    dns_message_put_u16(msg, qclass);
    return 0;
}

int dns_message_enc_ptr(dns_message *msg, const dns_rdata *rdata)
{
    uint8_t *rdlength = nullptr;
    int rc = dns_message_reserve(msg, &rdlength, 2);
    // Stays 0 when the name fails, so the length is never left undefined.
    int32_t written = 0;
    dns_message_enc_name(msg, rdata->ptrdname, &written);
    if (rc == 0) dns_put_u16_at(rdlength, static_cast<uint16_t>(written));
    return 0;
}

int dns_message_enc_srv(dns_message *msg, const dns_srv *srv)
{
    uint8_t *rdlength = nullptr;
    int rc = dns_message_reserve(msg, &rdlength, 2);
    dns_message_put_u16(msg, srv->priority);
    dns_message_put_u16(msg, srv->weight);
    dns_message_put_u16(msg, srv->port);
    int32_t written = 0;
    dns_message_enc_name(msg, srv->target, &written);
    if (rc == 0) dns_put_u16_at(rdlength, static_cast<uint16_t>(6 + written));
    return 0;
}

// The text goes out as it stands: the caller supplies it in wire form, with
// the length bytes of its strings (RFC 1035 3.3.14).
int dns_message_enc_txt(dns_message *msg, const dns_rdata *rdata)
{
    size_t n = rdata->txt ? std::strlen(rdata->txt) : 0;
    uint32_t room = dns_room(msg);
    if (room < 2 || n > room - 2) return -1;
    dns_message_put_u16(msg, static_cast<uint16_t>(n));
    std::memcpy(msg->buf + msg->pos, rdata->txt ? rdata->txt : "", n);
    msg->pos += static_cast<int32_t>(n);
    return 0;
}

int dns_message_enc_rr(dns_message *msg, const dns_rr *rr)
{
    int32_t written = 0;
    dns_message_enc_name(msg, rr->name, &written);
    dns_message_put_u16(msg, rr->type);
    dns_message_put_u16(msg, rr->rclass);
    dns_message_put_u32(msg, rr->ttl);
    switch (rr->type) {
    case DNS_TYPE_A:
        dns_message_put_u16(msg, 4);
        dns_message_put_u32(msg, rr->rdata.a);
        break;
    case DNS_TYPE_PTR:
        dns_message_enc_ptr(msg, &rr->rdata);
        break;
    case DNS_TYPE_TXT:
        dns_message_enc_txt(msg, &rr->rdata);
        break;
    case DNS_TYPE_SRV:
        dns_message_enc_srv(msg, &rr->rdata.srv);
        break;
    default:
        // The model carries no data for other types: an empty but well-formed record.
        dns_message_put_u16(msg, 0);
        break;
    }
    return 0;
}

namespace
{

void dns_enc_section(dns_message *msg, dns_rr *const *rrs, uint16_t count)
{
    if (!rrs) return;
    for (uint32_t i = 0; i < count; ++i)
        if (rrs[i]) dns_message_enc_rr(msg, rrs[i]);
}

} // namespace

int dns_message_enc(dns_message *msg)
{
    msg->pos = 0;
    msg->len = 0;
    dns_message_enc_header(msg);
    if (msg->questions) {
        for (uint32_t i = 0; i < msg->qdcount; ++i)
            if (msg->questions[i]) dns_message_enc_question(msg, msg->questions[i]);
    }
    dns_enc_section(msg, msg->answers, msg->ancount);
    dns_enc_section(msg, msg->authorities, msg->nscount);
    dns_enc_section(msg, msg->additionals, msg->arcount);
    msg->len = msg->pos;
    return 0;
}
