// Device recognition from datagrams as real responders send them: names
// compressed into earlier names, cache-flush classes, NSEC records.
#include "mdns_device.h"

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

using bytes = std::vector<uint8_t>;

// Offset of the instance label's 44 characters in kResponse.
constexpr size_t kInstanceAt = 41;
constexpr size_t kInstanceLen = 44;

// Answer to the PTR query, laid out the way common responders do it: the
// SRV and TXT owners point at the PTR data, so they decode with a leading dot.
const uint8_t kResponse[] = {
    0x00, 0x00, // id
    0x84, 0x00, // flags: response, authoritative
    0x00, 0x00, // qdcount
    0x00, 0x01, // ancount
    0x00, 0x00, // nscount
    0x00, 0x04, // arcount
    // 12: answer PTR, owner "_http._tcp.local" in full
    0x05, '_', 'h', 't', 't', 'p', // 12 "_http"
    0x04, '_', 't', 'c', 'p',      // 18 "_tcp"
    0x05, 'l', 'o', 'c', 'a', 'l', // 23 "local"
    0x00,                          // 29 root
    0x00, 0x0c,                    // type PTR
    0x00, 0x01,                    // class IN (shared record)
    0x00, 0x00, 0x11, 0x94,        // ttl 4500
    0x00, 0x2f,                    // rdlength 47
    0x2c,                          // 40: label of 44
    'W', 'e', 'm', 'p', ' ', 'P', 'a', 'n', 'e', 'l', ' ', 'L', 'o', 'b', 'b', 'y', ' ', 'D', 'i',
    's', 'p', 'l', 'a', 'y', ' ', '(', '0', '0', ':', '1', '1', ':', '2', '2', ':', '3', '3', ':',
    '4', '4', ':', '5', '5', ')', // 41..84 instance
    0xc0, 0x0c,                   // -> "_http._tcp.local"
    // 87: additional TXT, owner -> the instance at 40
    0xc0, 0x28,             // owner pointer
    0x00, 0x10,             // type TXT
    0x80, 0x01,             // class IN, cache flush
    0x00, 0x00, 0x11, 0x94, // ttl 4500
    0x00, 0x01,             // rdlength 1
    0x00,                   // one empty string
    // 100: additional SRV, owner -> the instance at 40
    0xc0, 0x28,                                                      // owner pointer
    0x00, 0x21,                                                      // type SRV
    0x80, 0x01,                                                      // class IN, cache flush
    0x00, 0x00, 0x00, 0x78,                                          // ttl 120
    0x00, 0x16,                                                      // rdlength 22
    0x00, 0x00,                                                      // priority
    0x00, 0x00,                                                      // weight
    0x00, 0x50,                                                      // port 80
    0x0d,                                                            // 118 target label of 13
    'l', 'o', 'b', 'b', 'y', '-', 'd', 'i', 's', 'p', 'l', 'a', 'y', // "lobby-display"
    0xc0, 0x17,                                                      // -> "local" at 23
    // 134: additional A, owner -> the target at 118
    0xc0, 0x76,             // owner pointer
    0x00, 0x01,             // type A
    0x80, 0x01,             // class IN, cache flush
    0x00, 0x00, 0x00, 0x78, // ttl 120
    0x00, 0x04,             // rdlength 4
    0xc0, 0xa8, 0x01, 0x14, // 192.168.1.20
    // 150: additional NSEC (RFC 6762 6.1), no AAAA for the host
    0xc0, 0x76,             // owner pointer
    0x00, 0x2f,             // type NSEC
    0x80, 0x01,             // class IN, cache flush
    0x00, 0x00, 0x00, 0x78, // ttl 120
    0x00, 0x05,             // rdlength 5
    0xc0, 0x76,             // next name
    0x00, 0x01, 0x40,       // window 0, 1 byte: A
};

// A probe (RFC 6762 8.1): a question of type ANY for the instance, the
// proposed records in the authority section.
const uint8_t kProbe[] = {
    0x00, 0x00, // id
    0x00, 0x00, // flags: query
    0x00, 0x01, // qdcount
    0x00, 0x00, // ancount
    0x00, 0x02, // nscount
    0x00, 0x00, // arcount
    // 12: question, the instance name in full
    0x2c, // label of 44
    'W', 'e', 'm', 'p', ' ', 'P', 'a', 'n', 'e', 'l', ' ', 'L', 'o', 'b', 'b', 'y', ' ', 'D', 'i',
    's', 'p', 'l', 'a', 'y', ' ', '(', '0', '0', ':', '1', '1', ':', '2', '2', ':', '3', '3', ':',
    '4', '4', ':', '5', '5', ')',  // 13..56
    0x05, '_', 'h', 't', 't', 'p', // 57 "_http"
    0x04, '_', 't', 'c', 'p',      // 63 "_tcp"
    0x05, 'l', 'o', 'c', 'a', 'l', // 68 "local"
    0x00,                          // root
    0x00, 0xff,                    // type ANY
    0x80, 0x01,                    // class IN, unicast response wanted
    // 79: authority SRV, owner -> the question name at 12: leading dot
    0xc0, 0x0c,                                                      // owner pointer
    0x00, 0x21,                                                      // type SRV
    0x00, 0x01,                                                      // class IN
    0x00, 0x00, 0x00, 0x78,                                          // ttl 120
    0x00, 0x16,                                                      // rdlength 22
    0x00, 0x00,                                                      // priority
    0x00, 0x00,                                                      // weight
    0x00, 0x50,                                                      // port 80
    0x0d,                                                            // 97 target label of 13
    'l', 'o', 'b', 'b', 'y', '-', 'd', 'i', 's', 'p', 'l', 'a', 'y', // "lobby-display"
    0xc0, 0x44,                                                      // -> "local" at 68
    // 113: authority A, owner -> the target at 97
    0xc0, 0x61,             // owner pointer
    0x00, 0x01,             // type A
    0x00, 0x01,             // class IN
    0x00, 0x00, 0x00, 0x78, // ttl 120
    0x00, 0x04,             // rdlength 4
    0x0a, 0x00, 0x00, 0x07, // 10.0.0.7
};
// The probe up to and including the SRV record, nscount 1.
constexpr size_t kProbeWithoutAddress = 113;

class Wire : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(dns_message_new(&msg), 0); }
    void TearDown() override { dns_message_free(msg); }

    // As the worker does it: reset, receive, decode.
    void decode(const bytes &datagram)
    {
        dns_message_reset(msg);
        ASSERT_LE(datagram.size(), sizeof msg->buf);
        std::memcpy(msg->buf, datagram.data(), datagram.size());
        msg->len = (int32_t)datagram.size();
        ASSERT_EQ(dns_message_dec_header(msg), 0);
        ASSERT_EQ(dns_message_dec_body(msg), 0);
    }

    static bytes response(const char *label)
    {
        bytes b(kResponse, kResponse + sizeof kResponse);
        EXPECT_EQ(std::strlen(label), kInstanceLen) << label;
        std::memcpy(&b[kInstanceAt], label, kInstanceLen);
        return b;
    }

    device_record blank()
    {
        device_record r;
        std::memset(&r, 0, sizeof r);
        return r;
    }

    dns_message *msg = nullptr;
};

struct firm_case {
    const char *holds; // what holds, the case's name
    const char *label; // 44 characters
    int result;
    const char *type, *name;
};

void PrintTo(const firm_case &c, std::ostream *os)
{
    *os << c.holds;
}

const firm_case firm_cases[] = {
    {"OwnFirmBehindCompressingResponderRecognised", "Wemp Panel Lobby Display (00:11:22:33:44:55)",
     0, "Panel", "Lobby Display "},
    {"PembroxBehindCompressingResponderRecognised", "Pembrox Panel Lobby Disp (00:11:22:33:44:55)",
     0, "Panel", "Lobby Disp "},
    {"KalTrenBehindCompressingResponderRecognised", "Kal-Tren Panel Lobby Dis (00:11:22:33:44:55)",
     0, "Panel", "Lobby Dis "},
    {"OtherMakerBehindCompressingResponderRejected", "Acme Web Server, the third floor lobby (abc)",
     -2, "", ""},
};

class WireFirm : public Wire, public testing::WithParamInterface<firm_case>
{
};

TEST_P(WireFirm, Case)
{
    const firm_case &c = GetParam();
    decode(response(c.label));
    ASSERT_EQ(msg->arcount, 4);
    ASSERT_EQ(msg->additionals[1]->type, DNS_TYPE_SRV);
    EXPECT_EQ(std::string(msg->additionals[1]->name),
              "." + std::string(c.label) + "._http._tcp.local");
    EXPECT_EQ(msg->additionals[1]->rclass, 0x8001);

    device_record r = blank();
    EXPECT_EQ(mdns_extract_device(msg, &r), c.result);
    EXPECT_STREQ(r.type, c.type);
    EXPECT_STREQ(r.name, c.name);
    if (c.result == 0) {
        EXPECT_STREQ(r.mac, "00:11:22:33:44:55");
        EXPECT_STREQ(r.ip, "192.168.1.20");
    }
}

INSTANTIATE_TEST_SUITE_P(Device, WireFirm, testing::ValuesIn(firm_cases),
                         [](const testing::TestParamInfo<firm_case> &info) {
                             return std::string(info.param.holds);
                         });

TEST_F(Wire, CompressedPtrOwnerIsNotTheService)
{
    // The answer's owner name as a pointer to a copy of the service name
    // placed in the question: it decodes as "._http._tcp.local".
    const uint8_t datagram[] = {
        0x00, 0x00,                       // id
        0x84, 0x00,                       // flags
        0x00, 0x01,                       // qdcount
        0x00, 0x01,                       // ancount
        0x00, 0x00,                       // nscount
        0x00, 0x01,                       // arcount
        0x05, '_',  'h',  't',  't', 'p', // 12 question "_http._tcp.local"
        0x04, '_',  't',  'c',  'p',      //
        0x05, 'l',  'o',  'c',  'a', 'l', //
        0x00,                             //
        0x00, 0x0c,                       // type PTR
        0x00, 0x01,                       // class IN
        0xc0, 0x0c,                       // 34: answer owner -> 12
        0x00, 0x0c,                       // type PTR
        0x00, 0x01,                       // class IN
        0x00, 0x00, 0x11, 0x94,           // ttl
        0x00, 0x02,                       // rdlength 2
        0xc0, 0x0c,                       // -> 12
        0xc0, 0x0c,                       // additional A, owner -> 12
        0x00, 0x01,                       // type A
        0x80, 0x01,                       // class IN, cache flush
        0x00, 0x00, 0x00, 0x78,           // ttl
        0x00, 0x04,                       // rdlength 4
        0x0a, 0x00, 0x00, 0x01,           // 10.0.0.1
    };
    decode(bytes(datagram, datagram + sizeof datagram));
    ASSERT_EQ(msg->ancount, 1);
    EXPECT_STREQ(msg->answers[0]->name, "._http._tcp.local");
    device_record r = blank();
    EXPECT_EQ(mdns_extract_device(msg, &r), -1);
    EXPECT_STREQ(r.ip, "");
}

TEST_F(Wire, ProbeWithAddressRecognised)
{
    decode(bytes(kProbe, kProbe + sizeof kProbe));
    device_record r = blank();
    EXPECT_EQ(mdns_extract_device(msg, &r), 0);
    EXPECT_STREQ(r.type, "Panel");
    EXPECT_STREQ(r.name, "Lobby Display ");
    EXPECT_STREQ(r.mac, "00:11:22:33:44:55");
    EXPECT_STREQ(r.ip, "10.0.0.7");
}

TEST_F(Wire, ProbeWithoutAddressIsNotPublished)
{
    bytes probe(kProbe, kProbe + kProbeWithoutAddress);
    probe[9] = 0x01; // nscount 1
    decode(probe);
    device_record r = blank();
    EXPECT_EQ(mdns_extract_device(msg, &r), -1);
    EXPECT_STREQ(r.ip, "");
}

} // namespace
