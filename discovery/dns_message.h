// DNS messages as the engine handles them (RFC 1035 section 4): a fixed
// 1500-byte datagram buffer, the header fields, the four sections, and a
// private store from which the decoder takes everything it produces.
#pragma once

#include <cstdint>

enum {
    DNS_MSG_SIZE = 1500, // one datagram
    DNS_NAME_SIZE = 256, // decoded name scratch, terminator included
    DNS_LABEL_MAX = 63,  // RFC 1035 2.3.4
    DNS_NAME_MAX = 255,  // dotted characters of one name
};

enum {
    DNS_TYPE_A = 1,
    DNS_TYPE_PTR = 12,
    DNS_TYPE_TXT = 16,
    DNS_TYPE_SRV = 33,
    DNS_TYPE_ANY = 255,
};

// Header flags (RFC 1035 4.1.1) and class bits. The class's top bit asks for
// a unicast response in a question (RFC 6762 5.4) and flushes the cache in a
// record (RFC 6762 10.2).
enum : uint16_t {
    DNS_FLAG_QR = 0x8000, // a response
    DNS_FLAG_AA = 0x0400, // an authoritative answer
    DNS_CLASS_IN = 1,
    DNS_CLASS_TOP_BIT = 0x8000,
    DNS_CLASS_MASK = 0x7FFF,
};

struct dns_srv {
    uint16_t priority;
    uint16_t weight;
    uint16_t port;
    char *target;
};

union dns_rdata {
    uint32_t a;     // first octet most significant
    char *ptrdname; // dotted name
    char *txt;      // raw record data, terminated (see the decoder)
    dns_srv srv;
};

struct dns_question {
    char *name;
    uint16_t type;
    uint8_t unicast; // class bit 15 on the wire
    uint16_t qclass; // class without bit 15
};

struct dns_rr {
    char *name;
    uint16_t type;
    uint16_t rclass; // as on the wire, cache-flush bit included
    uint32_t ttl;
    uint16_t rdlength;
    dns_rdata rdata;
};

// The store must hold the largest answer a device's responder sends in one
// datagram (RFC 6763 12.1, RFC 6762 6.1): PTR, SRV, TXT data of up to 1,000
// bytes, A, up to eight AAAA and two NSEC records, names compressed. Each
// record takes its entry and its pointer, and each of its names comes out in
// full however few bytes its pointer took on the wire, so the size follows
// from this build's entries. Far more is needed only by a sender that points
// many records at long names; that message does not fit and fails.
constexpr uint32_t dns_store_block(uint32_t n)
{
    return (n + alignof(void *) - 1) & ~uint32_t{alignof(void *) - 1};
}
enum : uint32_t {
    DNS_STORE_RECORDS = 16, // the 14 above, and two to spare (TXT data in more than one record)
    // The longest name of such an answer: "." + a 63-byte instance label +
    // "._http._tcp.local" + the terminator.
    DNS_STORE_NAME = dns_store_block(1 + DNS_LABEL_MAX + 17 + 1),
    DNS_STORE_TEXT = 1000 + 2 * dns_store_block(1), // TXT data, terminators and padding
    DNS_STORE_SIZE = DNS_STORE_RECORDS * (sizeof(dns_rr) + sizeof(dns_rr *) + DNS_STORE_NAME) +
                     2 * DNS_STORE_NAME + // the PTR's and the SRV's own names
                     DNS_STORE_TEXT,
};

struct dns_arena {
    // Holds pointer arrays and entries, so it is aligned for pointers.
    alignas(void *) uint8_t data[DNS_STORE_SIZE];
    int32_t used;
    char name[DNS_NAME_SIZE];
    int32_t name_len;
};

struct dns_message {
    uint8_t buf[DNS_MSG_SIZE];
    int32_t pos;
    int32_t len;
    uint16_t id;
    uint8_t qr;
    uint8_t aa;
    uint16_t qdcount;
    uint16_t ancount;
    uint16_t nscount;
    uint16_t arcount;
    dns_question **questions;
    dns_rr **answers;
    dns_rr **authorities;
    dns_rr **additionals;
    dns_arena *arena;
};

// Life cycle
int dns_message_new(dns_message **out);
void dns_message_free(dns_message *msg);
void dns_message_reset(dns_message *msg);

// Encoder: no name compression on output.
int dns_message_enc(dns_message *msg);
int dns_message_enc_header(dns_message *msg);
int dns_message_enc_question(dns_message *msg, const dns_question *q);
int dns_message_enc_rr(dns_message *msg, const dns_rr *rr);
int dns_message_enc_ptr(dns_message *msg, const dns_rdata *rdata);
int dns_message_enc_srv(dns_message *msg, const dns_srv *srv);
int dns_message_enc_txt(dns_message *msg, const dns_rdata *rdata);
int dns_message_enc_name(dns_message *msg, const char *name, int32_t *written);
int dns_message_put_u16(dns_message *msg, uint16_t value);
int dns_message_put_u32(dns_message *msg, uint32_t value);
int dns_message_reserve(dns_message *msg, uint8_t **place, int32_t n);
void dns_put_u16_at(uint8_t *place, uint16_t value);

// Decoder: input is untrusted; follows compression pointers.
int dns_message_dec(dns_message *msg);
int dns_message_dec_header(dns_message *msg);
int dns_message_dec_body(dns_message *msg);
int dns_message_dec_question(dns_message *msg, dns_question *q);
int dns_message_dec_rr(dns_message *msg, dns_rr *rr);
int dns_message_dec_srv(dns_message *msg, dns_srv *srv);
int dns_message_dec_txt(dns_message *msg, char **out, uint16_t rdlength);
int dns_message_dec_name(dns_message *msg, char **out);
int dns_name_read(dns_message *msg);
int dns_message_get_u16(dns_message *msg, uint16_t *out);
int dns_message_get_u32(dns_message *msg, uint32_t *out);
void *dns_arena_alloc(dns_message *msg, uint32_t n);
uint8_t dns_read_byte(const uint8_t **cursor);
void dns_message_skip(dns_message *msg, int32_t n);
