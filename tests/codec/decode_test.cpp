// Decoder: header, names and compression, records, the limits of untrusted input,
// and datagrams shaped like what device responders send.
#include "codec_fixtures.h"
#include "codec_test_util.h"
#include "corpus_file.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace cf = codec_fixtures;

namespace
{

// Fixture with its own message per test. decode runs the header and the body the way a received
// datagram goes through them, so one test can decode many datagrams in turn.
class Decoder : public ::testing::Test
{
protected:
    MessagePtr msg = new_message();
    // Members are initialized in declaration order, so msg exists when m takes its pointer, and m
    // stays valid as long as msg owns the message.
    dns_message *m = msg.get();

    // receive resets the message first, so every call starts from an empty store.
    // StoreHoldsOnlySoManyQuestions and ResetLetsTheStoreBeUsedAgain depend on this when they
    // decode again and again on one message.
    int decode(const Bytes &datagram)
    {
        receive(m, datagram);
        EXPECT_EQ(dns_message_dec_header(m), 0);
        return dns_message_dec_body(m);
    }
};

// N comes from the array type, so every byte of the fixture is copied, with no terminator to stop
// at.
template <size_t N> Bytes bytes_of(const uint8_t (&a)[N])
{
    return Bytes(a, a + N);
}

// a is taken by value and returned, so a chain such as header(...) + kService + tail builds a new
// datagram without touching its operands.
Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Counts are written high byte first. For example, header(0, 2) gives 00 00 84 00 00 00 00 02 00
// 00 00 00, with flags 0x84 0x00 as in the device fixture.
Bytes header(uint16_t qd, uint16_t an, uint16_t ns = 0, uint16_t ar = 0)
{
    return {
        0x00,
        0x00, // id
        0x84,
        0x00, // response, authoritative
        uint8_t(qd >> 8),
        uint8_t(qd),
        uint8_t(an >> 8),
        uint8_t(an), // qdcount, ancount
        uint8_t(ns >> 8),
        uint8_t(ns),
        uint8_t(ar >> 8),
        uint8_t(ar), // nscount, arcount
    };
}

// "_http._tcp.local" at offset 12, right after a header.
const Bytes kService = {
    0x05, '_', 'h', 't', 't', 'p', // "_http" at 12
    0x04, '_', 't', 'c', 'p',      // "_tcp" at 18
    0x05, 'l', 'o', 'c', 'a', 'l', // "local" at 23
    0x00,                          // root at 29
};

TEST_F(Decoder, QueryDecodesToOnePtrQuestion)
{
    // The body's return is checked here, and decode also expects the header to return 0.
    ASSERT_EQ(decode(bytes_of(cf::kQuery)), 0);
    EXPECT_EQ(m->id, 0);
    EXPECT_EQ(m->qr, 0);
    EXPECT_EQ(m->aa, 0);
    EXPECT_EQ(m->qdcount, 1);
    EXPECT_EQ(m->ancount + m->nscount + m->arcount, 0);
    ASSERT_NE(m->questions, nullptr);
    const dns_question *q = m->questions[0];
    EXPECT_STREQ(q->name, "_http._tcp.local");
    EXPECT_EQ(q->type, DNS_TYPE_PTR);
    // Class 0x0001 has its top bit clear, so the question does not ask for a unicast reply.
    EXPECT_EQ(q->unicast, 0);
    EXPECT_EQ(q->qclass, 1);
    // 12 header bytes + 18 for the name on the wire + 2 for type + 2 for class = 34.
    EXPECT_EQ(m->pos, 34);
}

TEST_F(Decoder, DecCombinesHeaderAndBody)
{
    receive(m, bytes_of(cf::kQuery));
    EXPECT_EQ(dns_message_dec(m), 0);
    EXPECT_STREQ(m->questions[0]->name, "_http._tcp.local");

    Bytes cut = bytes_of(cf::kQuery);
    // At 20 bytes the datagram ends inside "_tcp", whose length byte at 18 announces bytes 19 to
    // 22, so reading the name runs past len and dec fails.
    cut.resize(20);
    receive(m, cut);
    EXPECT_EQ(dns_message_dec(m), -1);
}

// The header: fields the datagram lacks stay 0, and the header never fails.
struct HeaderCase {
    const char *what;
    Bytes datagram;
    uint16_t id;
    uint8_t qr, aa;
    uint16_t qd, an, ns, ar;
    int body_rc;
};
// GoogleTest prints a parameter through PrintTo, so a failure shows the description rather than a
// dump of the bytes.
void PrintTo(const HeaderCase &c, std::ostream *os)
{
    *os << c.what;
}

// Joins the fixture with a parameter, so each case gets a fresh message.
class HeaderDecoding : public Decoder, public ::testing::WithParamInterface<HeaderCase>
{
};

TEST_P(HeaderDecoding, ReadsFieldsTheDatagramHolds)
{
    const HeaderCase &c = GetParam();
    SCOPED_TRACE(c.what);
    // decode also expects the header to return 0, so each case checks that the header never fails,
    // even on a datagram of 0 to 3 bytes.
    EXPECT_EQ(decode(c.datagram), c.body_rc);
    EXPECT_EQ(m->id, c.id);
    EXPECT_EQ(m->qr, c.qr);
    EXPECT_EQ(m->aa, c.aa);
    EXPECT_EQ(m->qdcount, c.qd);
    EXPECT_EQ(m->ancount, c.an);
    EXPECT_EQ(m->nscount, c.ns);
    EXPECT_EQ(m->arcount, c.ar);
}

// In the fourth case, 0x7b has both 0x80 and 0x04 clear while the bits around them are set, so qr
// and aa must still read 0. In "8 bytes", ancount 1 is read and nscount and arcount are missing
// and stay 0, and the body then fails on the absent answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderDecoding,
    ::testing::Values(HeaderCase{"84 00: response, authoritative",
                                 {0x12, 0x34, 0x84, 0x00, 0, 0, 0, 0, 0, 0, 0, 0},
                                 0x1234,
                                 1,
                                 1,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0},
                      HeaderCase{"80 00: response only",
                                 {0x00, 0x00, 0x80, 0x00, 0, 0, 0, 0, 0, 0, 0, 0},
                                 0,
                                 1,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0},
                      HeaderCase{"04 00: authoritative only",
                                 {0x00, 0x00, 0x04, 0x00, 0, 0, 0, 0, 0, 0, 0, 0},
                                 0,
                                 0,
                                 1,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0},
                      HeaderCase{"opcode, tc, rd, ra and rcode bits are not looked at",
                                 {0x00, 0x00, 0x7b, 0xff, 0, 0, 0, 0, 0, 0, 0, 0},
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0},
                      HeaderCase{"empty datagram", {}, 0, 0, 0, 0, 0, 0, 0, 0},
                      HeaderCase{"2 bytes: only the id", {0xab, 0xcd}, 0xabcd, 0, 0, 0, 0, 0, 0, 0},
                      HeaderCase{"3 bytes: a flags word it does not hold reads as 0",
                                 {0xab, 0xcd, 0x84},
                                 0xabcd,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0},
                      HeaderCase{
                          "8 bytes: counts it lacks stay 0, the answer it announces is missing",
                          {0, 0, 0x84, 0, 0x00, 0x00, 0x00, 0x01},
                          0,
                          1,
                          1,
                          0,
                          1,
                          0,
                          0,
                          -1},
                      HeaderCase{"12 bytes announcing a question that is not there",
                                 {0, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0},
                                 0,
                                 0,
                                 0,
                                 1,
                                 0,
                                 0,
                                 0,
                                 -1},
                      HeaderCase{"counts in order qd, an, ns, ar",
                                 {0, 0, 0, 0, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04},
                                 0,
                                 0,
                                 0,
                                 1,
                                 2,
                                 3,
                                 4,
                                 -1}),
    CaseName());

// Names, read straight with dns_name_read.
struct NameCase {
    // One name read from a given offset of header + kService + tail, and what the read must give.
    const char *what;
    // Because header plus service name take 30 bytes, the first tail byte is at offset 30 and the
    // pointers in the cases below aim at offsets in that layout.
    Bytes tail;    // bytes after the header and the service name, from offset 30
    int32_t start; // where the name begins
    int rc;
    std::string name;
    int32_t name_len; // with terminator
    int32_t pos;      // read position after the name
};
void PrintTo(const NameCase &c, std::ostream *os)
{
    *os << c.what;
}

class NameReading : public Decoder, public ::testing::WithParamInterface<NameCase>
{
};

TEST_P(NameReading, FollowsPointersWithinBounds)
{
    const NameCase &c = GetParam();
    SCOPED_TRACE(c.what);
    // len is the length of the whole concatenation, so pointers at or past it must fail.
    receive(m, header(0, 0) + kService + c.tail);
    m->pos = c.start;
    ASSERT_EQ(dns_name_read(m), c.rc);
    // On failure only the return is checked; name, length and position are not.
    if (c.rc < 0) return;
    EXPECT_EQ(std::string(m->arena->name), c.name);
    EXPECT_EQ(m->arena->name_len, c.name_len);
    EXPECT_EQ(m->pos, c.pos);
}

// The dotted form of labels_wire: {2, 1} gives "aa.a".
std::string a_labels(const std::vector<size_t> &sizes)
{
    std::string out;
    for (size_t n : sizes)
        out += (out.empty() ? "" : ".") + label(n);
    return out;
}

// Lengths 64 and 191 (0xbf) are still below 0xc0, so they read as label lengths rather than
// pointers. Four 63-byte labels make 252 characters + 3 dots = 255, stored in 256 bytes, with the
// wire taking 4 + 252 + 1 = 257. Adding a 1-byte label gives 252 + 4 dots = 256 characters, which
// fails.
INSTANTIATE_TEST_SUITE_P(
    Plain, NameReading,
    ::testing::Values(
        NameCase{"name in full", {}, 12, 0, "_http._tcp.local", 17, 30},
        NameCase{"root name", {0x00}, 30, 0, "", 1, 31},
        NameCase{"zero byte inside a label cuts the name",
                 {0x03, 'a', 0x00, 'b', 0x00},
                 30,
                 0,
                 "a",
                 4,
                 35},
        NameCase{"dots, spaces and parentheses in a label are copied",
                 {0x05, 'a', '.', ' ', '(', ')', 0x00},
                 30,
                 0,
                 "a. ()",
                 6,
                 37},
        NameCase{"length byte 64 is a 64-byte label", Bytes{0x40} + Bytes(64, 'a') + Bytes{0x00},
                 30, 0, label(64), 65, 30 + 66},
        NameCase{"length byte 191 is a 191-byte label", Bytes{0xbf} + Bytes(191, 'a') + Bytes{0x00},
                 30, 0, label(191), 192, 30 + 193},
        NameCase{"255 characters decode", labels_wire({63, 63, 63, 63}), 30, 0,
                 a_labels({63, 63, 63, 63}), 256, 30 + 257},
        NameCase{"256 characters fail", labels_wire({63, 63, 63, 62, 1}), 30, -1, "", 0, 0},
        NameCase{"one label of 255 characters decodes",
                 Bytes{0xbf} + Bytes(191, 'a') + labels_wire({63}), 30, 0, a_labels({191, 63}), 256,
                 30 + 257},
        NameCase{"label runs past the end", {0x05, 'a', 'b'}, 30, -1, "", 0, 0},
        NameCase{"no terminator before the end", {0x01, 'a'}, 30, -1, "", 0, 0},
        NameCase{"name starts at the end", {}, 30, -1, "", 0, 0}),
    CaseName());

// A pointer's target offset is its 14 low bits. 0xc0 0x12 is offset 18, the "_tcp" label, and 0xc1
// 0x00 is offset 256, where 226 zero bytes from 30 put the "z" label. 0xc0 0x20 names offset 32,
// which equals len there. The looping cases point back at 30, the start of the name itself. In the
// leading-dot cases, 251 characters with 3 dots make 254, and the dot brings them to 255.
INSTANTIATE_TEST_SUITE_P(
    Compressed, NameReading,
    ::testing::Values(
        NameCase{
            "pointer first gives a leading dot", {0xc0, 0x0c}, 30, 0, "._http._tcp.local", 18, 32},
        NameCase{"label then pointer gives no leading dot",
                 {0x04, 'W', 'e', 'm', 'p', 0xc0, 0x0c},
                 30,
                 0,
                 "Wemp._http._tcp.local",
                 22,
                 37},
        NameCase{"pointer into the middle of a name", {0xc0, 0x12}, 30, 0, "._tcp.local", 12, 32},
        NameCase{"pointer to a pointer gives one leading dot",
                 {0xc0, 0x0c, 0xc0, 0x1e},
                 32,
                 0,
                 "._http._tcp.local",
                 18,
                 34},
        NameCase{"pointer to the root", {0x00, 0xc0, 0x1e}, 31, 0, "", 1, 33},
        NameCase{"pointer with low bits in the first byte",
                 Bytes(226, 0) + Bytes{0x01, 'z', 0xc0, 0x0c, 0xc1, 0x00}, 260, 0,
                 ".z._http._tcp.local", 20, 262},
        NameCase{"pointer at len fails", {0xc0, 0x20}, 30, -1, "", 0, 0},
        NameCase{"pointer far past len fails", {0xff, 0xff}, 30, -1, "", 0, 0},
        NameCase{"pointer cut in half fails", {0xc0}, 30, -1, "", 0, 0},
        NameCase{"pointer to itself fails", {0xc0, 0x1e}, 30, -1, "", 0, 0},
        NameCase{"two pointers in a loop fail", {0xc0, 0x20, 0xc0, 0x1e}, 30, -1, "", 0, 0},
        NameCase{"loop through a label fails", {0x01, 'a', 0xc0, 0x1e}, 30, -1, "", 0, 0},
        NameCase{"leading dot counts: 254 characters behind a pointer decode",
                 labels_wire({63, 63, 63, 62}) + Bytes{0xc0, 0x1e}, 30 + 256, 0,
                 "." + a_labels({63, 63, 63, 62}), 256, 30 + 258},
        NameCase{"leading dot counts: 255 characters behind a pointer fail",
                 labels_wire({63, 63, 63, 63}) + Bytes{0xc0, 0x1e}, 30 + 257, -1, "", 0, 0}),
    CaseName());

// A chain of one-letter labels, each followed by a pointer to the one before:
// the longest name (128 labels, 255 characters) takes 127 jumps.
TEST_F(Decoder, LongestHonestPointerChainDecodes)
{
    // Each later name is an "a" label plus a pointer to the previous name, 4 bytes on the wire,
    // which gives 128 labels and 127 dots = 255 characters.
    Bytes d = header(0, 0) + Bytes{0x01, 'a', 0x00}; // the first name at 12
    uint16_t prev = 12;
    for (int i = 1; i < 128; ++i) {
        uint16_t here = static_cast<uint16_t>(d.size());
        // Once offsets pass 255, their high bits go into the low bits of the first pointer byte.
        d = d + Bytes{0x01, 'a', uint8_t(0xc0 | (prev >> 8)), uint8_t(prev)};
        prev = here;
    }
    receive(m, d);
    m->pos = prev;
    ASSERT_EQ(dns_name_read(m), 0);
    EXPECT_EQ(std::string(m->arena->name), a_labels(std::vector<size_t>(128, 1)));
    // The read ends after the first name's own 4 bytes, not where the jumps led.
    EXPECT_EQ(m->pos, prev + 4);
}

// The jump cap, pinned at both ends: a name that follows exactly 128 pointers
// (a chain of bare pointers ending at one label) decodes, one more fails.
TEST_F(Decoder, JumpCapAllows128PointersAndNotOneMore)
{
    // Each bare pointer aims at the one before, and the first aims at "a" at 12, so the start sits
    // exactly jumps pointers away from the label.
    for (int jumps : {128, 129}) {
        Bytes d = header(0, 0) + Bytes{0x01, 'a', 0x00}; // "a" at 12
        uint16_t prev = 12;
        for (int i = 0; i < jumps; ++i) {
            uint16_t here = static_cast<uint16_t>(d.size());
            d = d + Bytes{uint8_t(0xc0 | (prev >> 8)), uint8_t(prev)};
            prev = here;
        }
        receive(m, d);
        m->pos = prev;
        const int rc = dns_name_read(m);
        EXPECT_EQ(rc, jumps <= 128 ? 0 : -1) << jumps << " jumps";
        if (rc == 0) {
            // The jumps add no characters, so only the one leading dot of a pointer-first name is
            // added before "a".
            EXPECT_STREQ(m->arena->name, ".a");
        }
        // The test expects pos 2 past the start for both counts, whether the read succeeded or
        // failed.
        EXPECT_EQ(m->pos, prev + 2) << jumps << " jumps";
    }
}

// Pointers that only point at pointers add no characters, so only the jump
// cap ends them; a chain of 700 is longer than any honest name needs.
TEST_F(Decoder, ChainOfBarePointersFails)
{
    // The target is the root, so the name never grows and no length limit can end the chain.
    Bytes d = header(0, 0) + Bytes{0x00}; // root at 12
    uint16_t prev = 12;
    for (int i = 0; i < 700; ++i) {
        uint16_t here = static_cast<uint16_t>(d.size());
        d = d + Bytes{uint8_t(0xc0 | (prev >> 8)), uint8_t(prev)};
        prev = here;
    }
    receive(m, d);
    m->pos = prev;
    EXPECT_EQ(dns_name_read(m), -1);
}

// Records: each ends where its type says, whatever rdlength claims. A record
// of the case's type comes first, then an A record that must decode intact.
struct RecordCase {
    // One record of a type, its claimed rdlength, and the rdata bytes it actually uses, which may
    // differ from rdlength.
    const char *what;
    uint16_t type;
    uint16_t rdlength;
    Bytes rdata; // what the record really takes
};
void PrintTo(const RecordCase &c, std::ostream *os)
{
    *os << c.what;
}

class RecordBoundary : public Decoder, public ::testing::WithParamInterface<RecordCase>
{
};

TEST_P(RecordBoundary, NextRecordStartsWhereTheTypeEnds)
{
    const RecordCase &c = GetParam();
    SCOPED_TRACE(c.what);
    // The record under test has owner pointer c0 0c, so its name reads "._http._tcp.local". It is
    // followed by an A record with a root owner whose address is checked.
    Bytes d = header(0, 2) + kService + // offset 30: the record under test
              Bytes{
                  0xc0,
                  0x0c, // owner -> _http._tcp.local
                  uint8_t(c.type >> 8),
                  uint8_t(c.type), // type
                  0x00,
                  0x01, // class IN
                  0x00,
                  0x00,
                  0x00,
                  0x78, // ttl 120
                  uint8_t(c.rdlength >> 8),
                  uint8_t(c.rdlength), // rdlength
              } +
              c.rdata +
              Bytes{
                  0x00,                   // owner: root
                  0x00, 0x01,             // type A
                  0x00, 0x01,             // class IN
                  0x00, 0x00, 0x00, 0x01, // ttl 1
                  0x00, 0x04,             // rdlength 4
                  0x01, 0x02, 0x03, 0x04, // 1.2.3.4
              };
    // The service name at 12 is a pointer target, not a record: the answers start at 30.
    receive(m, d);
    ASSERT_EQ(dns_message_dec_header(m), 0);
    m->pos = 30;
    // With ancount 2, the body decodes the record under test and then the A record.
    ASSERT_EQ(dns_message_dec_body(m), 0);
    EXPECT_EQ(m->answers[0]->type, c.type);
    EXPECT_EQ(m->answers[0]->rdlength, c.rdlength);
    EXPECT_STREQ(m->answers[0]->name, "._http._tcp.local");
    const dns_rr *next = m->answers[1];
    EXPECT_STREQ(next->name, "");
    EXPECT_EQ(next->type, DNS_TYPE_A);
    EXPECT_EQ(next->rdata.a, 0x01020304u);
    // pos equal to len shows the A record was read from where the type put it and ended exactly at
    // the end of the datagram.
    EXPECT_EQ(m->pos, m->len);
}

// If rdlength were honoured in the A and PTR cases, the A record after it would start 2 bytes late
// (rdlength 6) or 4 bytes early (rdlength 0) and its address would be wrong. TXT and the skipped
// types move by rdlength.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordBoundary,
    ::testing::Values(
        RecordCase{"A with rdlength 4", DNS_TYPE_A, 4, {10, 0, 0, 1}},
        RecordCase{"A with rdlength 6 reads 4", DNS_TYPE_A, 6, {10, 0, 0, 1}},
        RecordCase{"A with rdlength 0 reads 4", DNS_TYPE_A, 0, {10, 0, 0, 1}},
        RecordCase{"PTR ignores rdlength", DNS_TYPE_PTR, 0x99, {0x01, 'x', 0xc0, 0x0c}},
        RecordCase{"SRV ignores rdlength", DNS_TYPE_SRV, 0, {0, 0, 0, 0, 0, 80, 0x01, 'h', 0x00}},
        RecordCase{"TXT takes rdlength", DNS_TYPE_TXT, 3, {0x02, 'a', 'b'}},
        RecordCase{"type 47 with rdlength 6 is skipped", 47, 6, {0xc0, 0x0c, 0x00, 0x01, 0x40, 0}},
        RecordCase{"AAAA is skipped", 28, 16, Bytes(16, 0xfe)},
        RecordCase{"unknown type with rdlength 0", 0xff00, 0, {}}),
    CaseName());

TEST_F(Decoder, FixedLayoutRecordsStoreTheirData)
{
    // Layout: the PTR record at 30 has rdata at 42. The SRV owner at 46 is a label plus pointer,
    // its rdata starts at 60, and its target label "host" is at 66 (0x42). The A owner points at
    // 66. Port 0x1f90 is 8080.
    Bytes d = header(0, 3) + kService + // answers from offset 30
              Bytes{
                  0xc0, 0x0c,                              // owner -> _http._tcp.local
                  0x00, 0x0c,                              // type PTR
                  0x00, 0x01,                              // class IN
                  0x00, 0x00, 0x11, 0x94,                  // ttl 4500
                  0x00, 0x04,                              // rdlength 4
                  0x01, 'x',  0xc0, 0x0c,                  // x._http._tcp.local
                  0x01, 'x',  0xc0, 0x0c,                  // owner x._http._tcp.local
                  0x00, 0x21,                              // type SRV
                  0x80, 0x01,                              // cache flush, class IN
                  0x00, 0x00, 0x00, 0x78,                  // ttl 120
                  0x00, 0x0d,                              // rdlength 13
                  0x00, 0x01,                              // priority 1
                  0x00, 0x02,                              // weight 2
                  0x1f, 0x90,                              // port 8080
                  0x04, 'h',  'o',  's',  't', 0xc0, 0x17, // host.local, label at 66
                  0xc0, 0x42,                              // owner -> host.local
                  0x00, 0x01,                              // type A
                  0x80, 0x01,                              // cache flush, class IN
                  0x00, 0x00, 0x00, 0x78,                  // ttl 120
                  0x00, 0x04,                              // rdlength 4
                  0xc0, 0xa8, 0x01, 0xfe,                  // 192.168.1.254
              };
    receive(m, d);
    ASSERT_EQ(dns_message_dec_header(m), 0);
    m->pos = 30;
    ASSERT_EQ(dns_message_dec_body(m), 0);

    const dns_rr *ptr = m->answers[0];
    EXPECT_EQ(ptr->rclass, 0x0001);
    EXPECT_EQ(ptr->ttl, 4500u);
    EXPECT_STREQ(ptr->rdata.ptrdname, "x._http._tcp.local");

    const dns_rr *srv = m->answers[1];
    // A label then a pointer gives no leading dot, and so does the PTR data above.
    EXPECT_STREQ(srv->name, "x._http._tcp.local");
    EXPECT_EQ(srv->rclass, 0x8001); // the cache-flush bit stays
    EXPECT_EQ(srv->rdata.srv.priority, 1);
    EXPECT_EQ(srv->rdata.srv.weight, 2);
    EXPECT_EQ(srv->rdata.srv.port, 8080);
    EXPECT_STREQ(srv->rdata.srv.target, "host.local");

    const dns_rr *a = m->answers[2];
    // Owner c0 42 is pointer first, so the name gets a leading dot.
    EXPECT_STREQ(a->name, ".host.local");
    EXPECT_EQ(a->rdata.a, 0xc0a801feu);
    EXPECT_EQ(m->pos, m->len);
}

// The top bit of the class becomes unicast and the other 15 bits become qclass. For example, ff ff
// gives unicast 1 and qclass 0x7fff, and 00 ff gives 0 and 0xff.
TEST_F(Decoder, QuestionClassSplitsUnicastBit)
{
    struct {
        uint8_t hi, lo;
        uint8_t unicast;
        uint16_t qclass;
    } cases[] = {
        {0x80, 0x01, 1, 1}, {0x00, 0x01, 0, 1}, {0xff, 0xff, 1, 0x7fff}, {0, 0xff, 0, 0xff}};
    for (const auto &c : cases) {
        Bytes d = header(1, 0) + Bytes{
                                     0x00,       // root
                                     0x00, 0xff, // type ANY
                                     c.hi, c.lo, // class
                                 };
        ASSERT_EQ(decode(d), 0);
        EXPECT_EQ(m->questions[0]->type, DNS_TYPE_ANY);
        EXPECT_EQ(m->questions[0]->unicast, c.unicast);
        EXPECT_EQ(m->questions[0]->qclass, c.qclass);
    }
}

// TXT data is stored as it stands, cut at a zero byte, always terminated.
struct TxtCase {
    // TXT data on the wire and the rdlength + 1 bytes expected in store, the last one the
    // terminator.
    const char *what;
    Bytes data;
    Bytes stored; // rdlength + 1 bytes
};
void PrintTo(const TxtCase &c, std::ostream *os)
{
    *os << c.what;
}

class TxtData : public Decoder, public ::testing::WithParamInterface<TxtCase>
{
};

TEST_P(TxtData, StoresRawDataTerminated)
{
    const TxtCase &c = GetParam();
    SCOPED_TRACE(c.what);
    const uint16_t n = static_cast<uint16_t>(c.data.size());
    Bytes d = header(0, 1) +
              Bytes{
                  0x00, // owner: root
                  0x00,
                  0x10, // type TXT
                  0x00,
                  0x01, // class IN
                  0x00,
                  0x00,
                  0x00,
                  0x00, // ttl 0
                  uint8_t(n >> 8),
                  uint8_t(n), // rdlength
              } +
              c.data;
    // The record's rdlength excludes this byte, so copying it would show in the stored bytes and
    // in pos.
    d.push_back(0x5a); // a byte after the record that must not be taken
    ASSERT_EQ(decode(d), 0);
    const auto *txt = reinterpret_cast<const uint8_t *>(m->answers[0]->rdata.txt);
    // Only rdlength + 1 bytes are compared, the data and its terminator.
    EXPECT_EQ(Bytes(txt, txt + c.stored.size()), c.stored);
    EXPECT_EQ(m->pos, static_cast<int32_t>(d.size()) - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TxtData,
    ::testing::Values(
        TxtCase{"empty", {}, {0x00}},
        TxtCase{"abc", {0x03, 'a', 'b', 'c'}, {0x03, 'a', 'b', 'c', 0x00}},
        TxtCase{"two strings", {0x01, 'a', 0x01, 'b'}, {0x01, 'a', 0x01, 'b', 0x00}},
        TxtCase{"zero byte ends the copy", {0x03, 'a', 0x00, 'c'}, {0x03, 'a', 0x00, 0x00, 0x00}}),
    CaseName());

// Whatever the datagram, the body fails cleanly.
struct FailCase {
    // A datagram whose body must fail and leave the store within bounds.
    const char *what;
    Bytes datagram;
};
void PrintTo(const FailCase &c, std::ostream *os)
{
    *os << c.what;
}

class BodyFailure : public Decoder, public ::testing::WithParamInterface<FailCase>
{
};

TEST_P(BodyFailure, BodyReturnsMinusOne)
{
    const FailCase &c = GetParam();
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode(c.datagram), -1);
    // The bound allows one alignment pad past the store, since StoreBlocksAreAlignedAndBounded
    // shows padding is counted even when the block then does not fit.
    EXPECT_LE(m->arena->used, int32_t{DNS_STORE_SIZE + alignof(void *)});
}

// Each question is 5 bytes: the root, type A and class IN.
Bytes many_root_questions(int n)
{
    Bytes d = header(static_cast<uint16_t>(n), 0);
    for (int i = 0; i < n; ++i)
        d = d + Bytes{0x00, 0x00, 0x01, 0x00, 0x01}; // root, type A, class IN
    return d;
}

// The first two counts cannot fit their pointer arrays in the store. In the "skipped past len"
// case, the skip itself passes (see UnknownTypeAtTheEndIsSkippedEvenPastLen), and then the second
// record's read fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, BodyFailure,
    ::testing::Values(
        FailCase{"qdcount 65535", header(0xffff, 0)}, FailCase{"ancount 65535", header(0, 0xffff)},
        FailCase{"arcount 65535 after a good answer",
                 header(0, 1, 0, 0xffff) +
                     Bytes{0x00, 0x00, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0x00, 0x04, 1, 2, 3, 4}},
        FailCase{"more questions than the store holds", many_root_questions(250)},
        FailCase{"question without class", header(1, 0) + Bytes{0x00, 0x00, 0x01, 0x00}},
        FailCase{"record without ttl",
                 header(0, 1) + Bytes{0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00}},
        FailCase{"A record without its address",
                 header(0, 1) + Bytes{0x00, 0x00, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0x00, 0x04, 1, 2}},
        FailCase{"TXT data past len", header(0, 1) + Bytes{0x00, 0x00, 0x10, 0x00, 0x01, 0, 0, 0, 0,
                                                           0x00, 0x05, 'a', 'b', 'c'}},
        FailCase{"SRV without its target",
                 header(0, 1) + Bytes{0x00, 0x00, 0x21, 0x00, 0x01, 0, 0, 0, 0, 0x00, 0x06, 0, 0, 0,
                                      0, 0, 80}},
        FailCase{"unknown type skipped past len, then another record",
                 header(0, 2) + Bytes{0x00, 0x00, 0x2f, 0x00, 0x01, 0, 0, 0, 0, 0x00, 0x40, 0x00}},
        FailCase{"owner name pointing at itself",
                 header(0, 1) +
                     Bytes{0xc0, 0x0c, 0x00, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 4, 1, 2, 3, 4}},
        FailCase{"PTR target pointing past len",
                 header(0, 1) +
                     Bytes{0x00, 0x00, 0x0c, 0x00, 0x01, 0, 0, 0, 0, 0x00, 0x02, 0xc0, 0xff}}),
    CaseName());

TEST_F(Decoder, HugeCountFailsBeforeTakingAnyEntry)
{
    EXPECT_EQ(decode(header(0, 0xffff)), -1);
    // The pointer array alone does not fit the store: nothing was handed out.
    EXPECT_EQ(m->arena->used, 0);
}

TEST_F(Decoder, StoreHoldsOnlySoManyQuestions)
{
    // Root-name questions take the least room; the store, not the datagram, ends them.
    int fit = 0;
    // Grows the count until the body refuses one. Each decode resets the store, so fit is the
    // largest count that decodes on its own.
    for (int n = 1; n < 200; ++n) {
        if (decode(many_root_questions(n)) != 0) break;
        fit = n;
    }
    EXPECT_GT(fit, 10);
    EXPECT_LT(fit, 200);
    // fit + 1 is checked directly, so a failure inside the loop for some other reason would show
    // here.
    EXPECT_EQ(decode(many_root_questions(fit + 1)), -1);
}

TEST_F(Decoder, UnknownTypeAtTheEndIsSkippedEvenPastLen)
{
    // Skipping moves pos without a check; only a later read would fail.
    Bytes d = header(0, 1) + Bytes{0x00, 0x00, 0x2f, 0x00, 0x01, 0, 0, 0, 0, 0x00, 0x40};
    EXPECT_EQ(decode(d), 0);
    // The record ends at d.size(), and the skip adds rdlength 0x40 = 64 on top of it.
    EXPECT_EQ(m->pos, static_cast<int32_t>(d.size()) + 0x40);
}

// The real-world shape: PTR answer, SRV/TXT/A/AAAA/NSEC additionals with
// owner names compressed into the PTR data, cache-flush bits set.
TEST_F(Decoder, DeviceResponseDecodes)
{
    ASSERT_EQ(decode(bytes_of(cf::kDeviceResponse)), 0);
    EXPECT_EQ(m->qr, 1);
    EXPECT_EQ(m->aa, 1);
    ASSERT_EQ(m->ancount, 1);
    ASSERT_EQ(m->arcount, 6);
    // The last NSEC ends exactly at the end of the fixture, so the whole datagram was consumed.
    EXPECT_EQ(m->pos, static_cast<int32_t>(sizeof cf::kDeviceResponse));

    const std::string instance = std::string(cf::kInstance) + "._http._tcp.local";
    const dns_rr *ptr = m->answers[0];
    EXPECT_STREQ(ptr->name, "_http._tcp.local");
    EXPECT_EQ(ptr->type, DNS_TYPE_PTR);
    EXPECT_EQ(ptr->rclass, 0x0001);
    // The PTR data is the instance label at 40 followed by a pointer, so no dot goes in front.
    EXPECT_EQ(ptr->rdata.ptrdname, instance); // label then pointer: no leading dot

    dns_rr *const *ar = m->additionals;
    EXPECT_EQ(ar[0]->type, DNS_TYPE_SRV);
    // The SRV owner is c0 28, a pointer to the label at 40, so it has a leading dot.
    EXPECT_EQ(ar[0]->name, "." + instance); // pointer first: a leading dot
    EXPECT_EQ(ar[0]->rclass, 0x8001);
    EXPECT_EQ(ar[0]->rdata.srv.port, 80);
    EXPECT_STREQ(ar[0]->rdata.srv.target, "wemp-445566.local");

    EXPECT_EQ(ar[1]->type, DNS_TYPE_TXT);
    EXPECT_EQ(ar[1]->rdlength, cf::kDeviceResponseTxtLen);
    // TXT data is stored byte for byte from offset 126, 74 bytes, with a 0 right after it.
    EXPECT_EQ(std::memcmp(ar[1]->rdata.txt, cf::kDeviceResponse + cf::kDeviceResponseTxtDataAt,
                          cf::kDeviceResponseTxtLen),
              0);
    EXPECT_EQ(ar[1]->rdata.txt[cf::kDeviceResponseTxtLen], 0);

    EXPECT_EQ(ar[2]->type, DNS_TYPE_A);
    EXPECT_STREQ(ar[2]->name, ".wemp-445566.local");
    EXPECT_EQ(ar[2]->rdata.a, 0x0a00002au);

    // AAAA (28) and NSEC (47) are kept with type and rdlength, and their data is not checked here.
    EXPECT_EQ(ar[3]->type, 28);
    EXPECT_EQ(ar[3]->rdlength, 16);
    EXPECT_EQ(ar[4]->type, 47);
    EXPECT_EQ(ar[4]->name, "." + instance);
    EXPECT_EQ(ar[5]->type, 47);
    EXPECT_STREQ(ar[5]->name, ".wemp-445566.local");
    // The cache-flush bit stays in rclass on every additional record, as it did in the SRV record
    // above.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(ar[i]->rclass, 0x8001) << "additional " << i;
}

// Requires both pointer alignment and the type's own alignment, whichever is stricter.
template <typename T> bool aligned(const T *p)
{
    return reinterpret_cast<uintptr_t>(p) % alignof(void *) == 0 &&
           reinterpret_cast<uintptr_t>(p) % alignof(T) == 0;
}

// Odd-length names and TXT blocks stand between the entries; every array and
// entry must still be aligned for its pointers (a 4-byte grid is not enough
// on a 64-bit build).
void expect_aligned(const dns_message *m)
{
    // Sections with a count of 0 are skipped below, so their arrays are never checked.
    dns_rr **const sections[] = {m->answers, m->authorities, m->additionals};
    const uint16_t counts[] = {m->ancount, m->nscount, m->arcount};
    if (m->qdcount) {
        EXPECT_TRUE(aligned(m->questions));
        for (int i = 0; i < m->qdcount; ++i)
            EXPECT_TRUE(aligned(m->questions[i]));
    }
    for (int s = 0; s < 3; ++s) {
        if (!counts[s]) continue;
        EXPECT_TRUE(aligned(sections[s])) << "section " << s;
        for (int i = 0; i < counts[s]; ++i)
            EXPECT_TRUE(aligned(sections[s][i])) << "section " << s << " entry " << i;
    }
}

TEST_F(Decoder, EntriesAreAlignedForPointers)
{
    ASSERT_EQ(decode(bytes_of(cf::kDeviceResponse)), 0);
    expect_aligned(m);
    ASSERT_EQ(decode(cf::large_device_response()), 0);
    expect_aligned(m);
    // Questions after a 1-byte and a 2-byte name.
    ASSERT_EQ(decode(header(2, 1) + Bytes{0x00, 0x00, 0xff, 0x00, 0x01, 0x01, 'a',  0x00,
                                          0x00, 0xff, 0x00, 0x01, 0x00, 0x00, 0x10, 0x00,
                                          0x01, 0,    0,    0,    0,    0x00, 0x01, 'x'}),
              0);
    expect_aligned(m);
}

TEST_F(Decoder, LargestDeviceResponseFitsTheStore)
{
    // PTR, SRV, a 400-byte TXT, A, two AAAA and two NSEC with compressed names:
    // the most a device sends, with entries and pointers of this build's size.
    const Bytes d = cf::large_device_response();
    ASSERT_EQ(decode(d), 0);
    EXPECT_EQ(m->arcount, 7);
    // Additionals go SRV, TXT, A, AAAA, AAAA, NSEC, NSEC, so index 1 is the long TXT and index 4
    // the second AAAA.
    EXPECT_EQ(m->additionals[1]->rdlength, 400);
    EXPECT_EQ(m->additionals[4]->type, 28);
    EXPECT_EQ(m->pos, static_cast<int32_t>(d.size()));
    EXPECT_LE(m->arena->used, int32_t{DNS_STORE_SIZE});
    // RecordProperty writes these values into GoogleTest's XML report, so the store's headroom can
    // be read there.
    RecordProperty("datagram_bytes", static_cast<int>(d.size()));
    RecordProperty("arena_used", m->arena->used);
}

// Answers of python3-zeroconf devices (tests/codec/zeroconf_fixtures.py) up to
// the largest shape: each decodes whole, every record with its data. The first
// four overflowed a store of 1,500 bytes.
struct ShapeCase {
    // A corpus file with its size and what it must decode to: section counts, the AAAA and NSEC
    // records, and the TXT rdlength.
    const char *file;
    size_t bytes;
    uint16_t ancount, arcount;
    int aaaa, nsec;
    uint16_t txt_rdlength;
};
void PrintTo(const ShapeCase &c, std::ostream *os)
{
    *os << c.file;
}

class ResponderShape : public Decoder, public ::testing::WithParamInterface<ShapeCase>
{
};

TEST_P(ResponderShape, DecodesWholeInTheStore)
{
    const ShapeCase &c = GetParam();
    const Bytes d = corpus_file(c.file);
    // Checking the size first makes a missing file, read as empty, fail here and not as a decode
    // error.
    ASSERT_EQ(d.size(), c.bytes);
    ASSERT_EQ(decode(d), 0);
    EXPECT_EQ(m->pos, m->len);
    EXPECT_EQ(m->ancount, c.ancount);
    EXPECT_EQ(m->arcount, c.arcount);
    EXPECT_LE(m->arena->used, int32_t{DNS_STORE_SIZE});

    int ptr = 0, srv = 0, txt = 0, a = 0, aaaa = 0, nsec = 0;
    // Counts the records by type and checks the data of PTR, SRV, TXT and A. Any other type fails
    // the test.
    auto count = [&](dns_rr *const *rrs, uint16_t n) {
        for (uint16_t i = 0; i < n; ++i) {
            const dns_rr *rr = rrs[i];
            switch (rr->type) {
            case DNS_TYPE_PTR:
                ptr += 1;
                break;
            case DNS_TYPE_SRV:
                srv += 1;
                EXPECT_EQ(rr->rdata.srv.port, 80);
                break;
            case DNS_TYPE_TXT:
                txt += 1;
                EXPECT_EQ(rr->rdlength, c.txt_rdlength);
                // The byte after the data must be the terminator.
                EXPECT_EQ(rr->rdata.txt[rr->rdlength], 0);
                break;
            case DNS_TYPE_A:
                a += 1;
                EXPECT_EQ(rr->rdata.a, 0x0a00002au);
                break;
            case 28:
                aaaa += 1;
                break;
            case 47:
                nsec += 1;
                break;
            default:
                ADD_FAILURE() << "type " << rr->type;
            }
        }
    };
    count(m->answers, m->ancount);
    count(m->additionals, m->arcount);
    // Four non-negative counts that sum to 4 and multiply to 1 must each be 1, so there is exactly
    // one PTR, SRV, TXT and A.
    EXPECT_EQ(ptr + srv + txt + a, 4);
    EXPECT_EQ(ptr * srv * txt * a, 1);
    EXPECT_EQ(aaaa, c.aaaa);
    EXPECT_EQ(nsec, c.nsec);
    RecordProperty("arena_used", m->arena->used);
    // Prints the store use so that the headroom of each shape shows in the test log.
    std::printf("%s: %zu bytes, store use %d of %u\n", c.file, d.size(), m->arena->used,
                unsigned{DNS_STORE_SIZE});
}

// Test names come from the file names through test_name, so "largest-answer" becomes
// largest_answer.
INSTANTIATE_TEST_SUITE_P(
    Zeroconf, ResponderShape,
    ::testing::Values(ShapeCase{"zeroconf-answer-txt1000-aaaa3", 1245, 1, 6, 3, 0, 1000},
                      ShapeCase{"zeroconf-answer-txt900-aaaa8", 1307, 1, 11, 8, 0, 900},
                      ShapeCase{"nsec-answer-txt400-aaaa6", 773, 1, 11, 6, 2, 400},
                      ShapeCase{"largest-answer", 1487, 1, 13, 8, 2, 1000},
                      ShapeCase{"largest-announcement", 1487, 14, 0, 8, 2, 1000},
                      ShapeCase{"nsec-answer-txt400-aaaa4", 717, 1, 9, 4, 2, 400},
                      ShapeCase{"zeroconf-answer-aaaa", 289, 1, 4, 1, 0, 122},
                      ShapeCase{"zeroconf-announcement-txt", 226, 4, 0, 0, 0, 79}),
    [](const ::testing::TestParamInfo<ShapeCase> &info) { return test_name(info.param.file); });

// A sender that points many records at one long name needs far more store than
// the largest answer: refused, however many of its records fit the datagram.
TEST_F(Decoder, PointerFanOutBeyondTheStoreFails)
{
    // The first owner is four labels of 63, 63, 63 and 62 characters, 254 with dots, and 256 bytes
    // on the wire. Every later record is 12 bytes, a pointer to it plus an NSEC with empty data.
    auto fan_out = [](int records) {
        // The first owner is 254 characters in full, at 12; the others point at it
        // and come out with the leading dot: 255 characters, 256 bytes each.
        Bytes d = header(0, static_cast<uint16_t>(records)) + labels_wire({63, 63, 63, 62}) +
                  Bytes{0x00, 0x2f, 0x00, 0x01, 0, 0, 0, 0, 0x00, 0x00}; // NSEC, empty
        for (int i = 1; i < records; ++i)
            d = d + Bytes{0xc0, 0x0c, 0x00, 0x2f, 0x00, 0x01, 0, 0, 0, 0, 0x00, 0x00};
        return d;
    };
    int fit = 0;
    // Stops at the datagram size, so the loop ends even if every count decoded.
    for (int n = 1; fan_out(n).size() <= DNS_MSG_SIZE; ++n) {
        if (decode(fan_out(n)) != 0) break;
        fit = n;
    }
    // Each record costs its entry, its pointer and 256 bytes of name.
    EXPECT_EQ(fit, int(DNS_STORE_SIZE / (sizeof(dns_rr) + sizeof(dns_rr *) + DNS_NAME_SIZE)));
    EXPECT_EQ(decode(fan_out(fit + 1)), -1);
    EXPECT_LE(m->arena->used, int32_t{DNS_STORE_SIZE + alignof(void *)});
    // The refused datagram is under half of DNS_MSG_SIZE, so the store ends it and not the
    // datagram's size.
    EXPECT_LT(fan_out(fit + 1).size(), DNS_MSG_SIZE / 2);
}

// Reading past len must fail even when buf holds the rest of a good message.
// Only the data of the last record, an NSEC that is skipped unread, may be cut.
TEST_F(Decoder, EveryTruncationOfAResponseFails)
{
    const Bytes full = bytes_of(cf::kDeviceResponse);
    // The last record's rdata, the NSEC's 8 bytes, starts 8 bytes before the end.
    const size_t last_rdata_at = full.size() - 8;
    // Below 8 bytes, ancount is not fully present and stays 0. With all counts 0 the body has
    // nothing to read and succeeds, as the "empty datagram" header case shows, so the cuts start
    // at 8.
    for (size_t n = 8; n < last_rdata_at; ++n) {
        receive(m, full);
        m->len = static_cast<int32_t>(n);
        // The header's result is not checked because it never fails.
        dns_message_dec_header(m);
        EXPECT_EQ(dns_message_dec_body(m), -1) << "cut at " << n;
    }
}

TEST_F(Decoder, ResetLetsTheStoreBeUsedAgain)
{
    // The large response fills the most store. If reset did not empty it, the decodes after it
    // would run out of room.
    ASSERT_EQ(decode(cf::large_device_response()), 0);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(decode(bytes_of(cf::kDeviceResponse)), 0);
    EXPECT_STREQ(m->additionals[0]->rdata.srv.target, "wemp-445566.local");
}

// The readers and the store.
TEST_F(Decoder, ReadersLeaveOutUnchangedPastLen)
{
    // len 5, so a 2-byte read may start at offset 3 at most, and a 4-byte read at offset 1 at
    // most.
    receive(m, Bytes{0x01, 0x02, 0x03, 0x04, 0x05});
    uint16_t v16 = 0x7777;
    uint32_t v32 = 0x77777777;
    m->pos = 4;
    // A failed read leaves both the output and pos as they were.
    EXPECT_EQ(dns_message_get_u16(m, &v16), -1);
    EXPECT_EQ(v16, 0x7777);
    EXPECT_EQ(m->pos, 4);
    m->pos = 3;
    EXPECT_EQ(dns_message_get_u16(m, &v16), 0);
    EXPECT_EQ(v16, 0x0405);
    EXPECT_EQ(m->pos, 5);
    m->pos = 2;
    EXPECT_EQ(dns_message_get_u32(m, &v32), -1);
    EXPECT_EQ(v32, 0x77777777u);
    m->pos = 1;
    EXPECT_EQ(dns_message_get_u32(m, &v32), 0);
    EXPECT_EQ(v32, 0x02030405u);
    m->pos = -1; // never read before buf either
    EXPECT_EQ(dns_message_get_u16(m, &v16), -1);
    m->pos = 0;
    m->len = -1;
    EXPECT_EQ(dns_message_get_u16(m, &v16), -1);
}

TEST_F(Decoder, StoreBlocksAreAlignedAndBounded)
{
    dns_message_reset(m);
    uint8_t *first = static_cast<uint8_t *>(dns_arena_alloc(m, 1));
    // The first block starts at the beginning of the store.
    EXPECT_EQ(first, m->arena->data);
    void *second = dns_arena_alloc(m, 8);
    // The 1-byte block is padded, so the next block starts at the next multiple of alignof(void
    // *).
    EXPECT_EQ(second, m->arena->data + alignof(void *));
    EXPECT_EQ(m->arena->used, int32_t{alignof(void *)} + 8);

    // The alignment padding stays counted when the block does not fit.
    dns_message_reset(m);
    m->arena->used = 1;
    EXPECT_EQ(dns_arena_alloc(m, DNS_STORE_SIZE), nullptr);
    // The padding from 1 up to the alignment stays in used even though the block is refused.
    EXPECT_EQ(m->arena->used, int32_t{alignof(void *)});

    dns_message_reset(m);
    EXPECT_NE(dns_arena_alloc(m, DNS_STORE_SIZE), nullptr);
    EXPECT_EQ(m->arena->used, int32_t{DNS_STORE_SIZE});
    EXPECT_EQ(dns_arena_alloc(m, 1), nullptr);
    // A size near 2^32 must be refused without used overflowing or leaving the bound checked
    // below.
    EXPECT_EQ(dns_arena_alloc(m, 0xffffffffu), nullptr);
    EXPECT_LT(m->arena->used, int32_t{DNS_STORE_SIZE + alignof(void *)});
}

TEST(DecoderPrimitives, ReadByteMovesTheCursor)
{
    const uint8_t two[2] = {0xc0, 0x0c};
    const uint8_t *cursor = two;
    // Each call returns the byte at the cursor and moves the cursor one byte on.
    EXPECT_EQ(dns_read_byte(&cursor), 0xc0);
    EXPECT_EQ(dns_read_byte(&cursor), 0x0c);
    EXPECT_EQ(cursor, two + 2);
}

// Round trip: what the encoder writes decodes to the same model, and encodes
// again to the same bytes.
TEST(CodecRoundTrip, EncodedMessageDecodesToTheSameModel)
{
    const std::string instance = std::string(cf::kInstance) + "._http._tcp.local";
    dns_question q{const_cast<char *>("_http._tcp.local"), DNS_TYPE_PTR, 1, 1};
    dns_rr ptr{};
    ptr.name = const_cast<char *>("_http._tcp.local");
    ptr.type = DNS_TYPE_PTR;
    ptr.rclass = 1;
    ptr.ttl = 4500;
    ptr.rdata.ptrdname = const_cast<char *>(instance.c_str());
    dns_rr srv{};
    srv.name = const_cast<char *>(instance.c_str());
    srv.type = DNS_TYPE_SRV;
    srv.rclass = 0x8001;
    srv.ttl = 120;
    srv.rdata.srv = {0, 0, 80, const_cast<char *>("wemp-445566.local")};
    dns_rr txt{};
    txt.name = srv.name;
    txt.type = DNS_TYPE_TXT;
    txt.rclass = 0x8001;
    txt.ttl = 4500;
    // The literal is split because a hex escape in C++ takes every hex digit that follows, so
    // "\x08fw" would read as \x08f followed by w.
    txt.rdata.txt = const_cast<char *>("\x09txtvers=1\x08"
                                       "fw=2.0.1");
    dns_rr a{};
    a.name = const_cast<char *>("wemp-445566.local");
    a.type = DNS_TYPE_A;
    a.rclass = 0x8001;
    a.ttl = 120;
    a.rdata.a = 0x0a00002a;
    dns_rr nsec{};
    nsec.name = a.name;
    nsec.type = 47;
    nsec.rclass = 0x8001;
    nsec.ttl = 120;

    dns_question *qs[] = {&q};
    dns_rr *ans[] = {&ptr};
    // The TXT record goes in the authority section, so the encoder and decoder also handle a
    // nonzero nscount.
    dns_rr *auth[] = {&txt};
    dns_rr *add[] = {&srv, &a, &nsec};

    MessagePtr out = new_message();
    out->id = 0x4242;
    out->qr = 1;
    out->aa = 1;
    out->qdcount = 1;
    out->ancount = 1;
    out->nscount = 1;
    out->arcount = 3;
    out->questions = qs;
    out->answers = ans;
    out->authorities = auth;
    out->additionals = add;
    ASSERT_EQ(dns_message_enc(out.get()), 0);
    const Bytes first = written(out.get());

    MessagePtr in = new_message();
    receive(in.get(), first);
    ASSERT_EQ(dns_message_dec(in.get()), 0);
    EXPECT_EQ(in->pos, in->len);
    EXPECT_EQ(in->id, 0x4242);
    EXPECT_EQ(in->qr, 1);
    EXPECT_EQ(in->aa, 1);
    EXPECT_STREQ(in->questions[0]->name, q.name);
    EXPECT_EQ(in->questions[0]->unicast, 1);
    EXPECT_EQ(in->questions[0]->qclass, 1);
    const dns_rr *p = in->answers[0];
    EXPECT_EQ(p->rdata.ptrdname, instance);
    // A name written in full takes its text length + 2 bytes: "a.b" becomes 01 'a' 01 'b' 00, five
    // bytes for three characters.
    EXPECT_EQ(p->rdlength, instance.size() + 2);
    EXPECT_STREQ(in->authorities[0]->rdata.txt, txt.rdata.txt);
    const dns_rr *s = in->additionals[0];
    EXPECT_EQ(s->name, instance);
    EXPECT_EQ(s->rclass, 0x8001);
    EXPECT_EQ(s->ttl, 120u);
    EXPECT_EQ(s->rdata.srv.port, 80);
    EXPECT_STREQ(s->rdata.srv.target, "wemp-445566.local");
    EXPECT_EQ(in->additionals[1]->rdata.a, 0x0a00002au);
    EXPECT_EQ(in->additionals[2]->type, 47);
    // The NSEC record was built with no data, so its rdlength decodes as 0.
    EXPECT_EQ(in->additionals[2]->rdlength, 0);

    // The decoded model, encoded again, gives the same bytes.
    in->pos = 0;
    // The model is the one just decoded, so the re-encoding writes from the decoded names and
    // data.
    ASSERT_EQ(dns_message_enc(in.get()), 0);
    // written copies from offset 0 to pos, so the comparison covers exactly what the second
    // encoding wrote.
    EXPECT_EQ(written(in.get()), first);
}

} // namespace
