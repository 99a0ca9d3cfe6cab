// Encoder: writers, names, header, questions and records, and the 1500-byte limit.
#include "codec_fixtures.h"
#include "codec_test_util.h"

#include <string>

namespace
{

// A fixture that gives each test a fresh message. msg owns it, and m is a plain view of it that
// stays valid for the whole test.
class Encoder : public ::testing::Test
{
protected:
    MessagePtr msg = new_message();
    dns_message *m = msg.get();
};

TEST_F(Encoder, NewMessageIsZeroedWithEmptyArena)
{
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->arena, nullptr);
    EXPECT_EQ(m->pos, 0);
    EXPECT_EQ(m->len, 0);
    EXPECT_EQ(m->qdcount + m->ancount + m->nscount + m->arcount, 0);
    EXPECT_EQ(m->questions, nullptr);
    EXPECT_EQ(m->arena->used, 0);
    // Checks every byte of the whole buffer, not just a prefix.
    for (uint8_t b : m->buf)
        ASSERT_EQ(b, 0);
}

// Each field is first set to a nonzero value, so a zero after reset shows that reset cleared it.
// The questions array and the arena are caller-owned or long-lived, so they are expected to
// survive by pointer.
TEST_F(Encoder, ResetClearsCountsAndBufferButKeepsSectionPointers)
{
    dns_question q{};
    dns_question *qs[1] = {&q};
    m->questions = qs;
    m->qdcount = 1;
    m->arcount = 7;
    m->id = 0x1234;
    m->qr = 1;
    m->aa = 1;
    m->pos = 99;
    m->len = 99;
    m->buf[0] = 0xff;
    m->buf[DNS_MSG_SIZE - 1] = 0xff;
    m->arena->used = 400;
    m->arena->name_len = 17;
    dns_arena *arena = m->arena;

    dns_message_reset(m);

    EXPECT_EQ(m->questions, qs);
    EXPECT_EQ(m->arena, arena);
    EXPECT_EQ(m->qdcount, 0);
    EXPECT_EQ(m->arcount, 0);
    EXPECT_EQ(m->id, 0);
    EXPECT_EQ(m->qr, 0);
    EXPECT_EQ(m->aa, 0);
    EXPECT_EQ(m->pos, 0);
    EXPECT_EQ(m->len, 0);
    EXPECT_EQ(m->buf[0], 0);
    EXPECT_EQ(m->buf[DNS_MSG_SIZE - 1], 0);
    EXPECT_EQ(m->arena->used, 0);
    EXPECT_EQ(m->arena->name_len, 0);
}

// Reset and free accept null, while new with a null out-pointer reports -1.
TEST(EncoderLifecycle, NullMessageIsIgnored)
{
    dns_message_reset(nullptr);
    dns_message_free(nullptr);
    EXPECT_EQ(dns_message_new(nullptr), -1);
}

// The writers and the reserve: each write either fits whole or changes nothing.
struct LimitCase {
    const char *what;
    int32_t pos;
    int width; // 2 put_u16, 4 put_u32, other: reserve of that many bytes
    int rc;
};
void PrintTo(const LimitCase &c, std::ostream *os)
{
    *os << c.what;
}

class WriterLimit : public Encoder, public ::testing::WithParamInterface<LimitCase>
{
};

// The buffer is first filled with 0xee. On success, pos must have moved by exactly width bytes. On
// failure, pos must be unchanged and no byte from pos to the end may have changed.
TEST_P(WriterLimit, WriteStopsAt1500Bytes)
{
    const LimitCase &c = GetParam();
    SCOPED_TRACE(c.what);
    std::memset(m->buf, 0xee, sizeof m->buf);
    m->pos = c.pos;
    int rc;
    uint8_t *place = nullptr;
    if (c.width == 2)
        rc = dns_message_put_u16(m, 0x0102);
    else if (c.width == 4)
        rc = dns_message_put_u32(m, 0x01020304);
    else
        rc = dns_message_reserve(m, &place, c.width);
    EXPECT_EQ(rc, c.rc);
    if (c.rc == 0) {
        EXPECT_EQ(m->pos, c.pos + c.width);
        if (c.width == 2) {
            EXPECT_EQ(written(m, c.pos), (Bytes{0x01, 0x02}));
        } else if (c.width == 4) {
            EXPECT_EQ(written(m, c.pos), (Bytes{0x01, 0x02, 0x03, 0x04}));
        } else {
            EXPECT_EQ(place, m->buf + c.pos);
            // reserve only hands out the place; it does not clear or write it.
            EXPECT_EQ(place[0], 0xee); // reserved bytes keep their content
        }
    } else {
        EXPECT_EQ(m->pos, c.pos);
        for (int32_t i = c.pos; i < DNS_MSG_SIZE; ++i)
            ASSERT_EQ(m->buf[i], 0xee) << "byte " << i;
    }
}

// A write fits when pos + width <= 1500. For example, u16 at 1498 ends at 1500 and fits, while at
// 1499 its second byte would be byte 1500 and it fails. reserve 3 at 1497 ends exactly at 1500.
INSTANTIATE_TEST_SUITE_P(Bounds, WriterLimit,
                         ::testing::Values(LimitCase{"u16 at 1498 fits", 1498, 2, 0},
                                           LimitCase{"u16 at 1499 fails", 1499, 2, -1},
                                           LimitCase{"u16 at 1500 fails", 1500, 2, -1},
                                           LimitCase{"u32 at 1496 fits", 1496, 4, 0},
                                           LimitCase{"u32 at 1497 fails", 1497, 4, -1},
                                           LimitCase{"reserve 3 at 1497 fits", 1497, 3, 0},
                                           LimitCase{"reserve 3 at 1498 fails", 1498, 3, -1},
                                           LimitCase{"reserve 1 at 0 fits", 0, 1, 0}),
                         CaseName());

TEST(EncoderWriters, PutU16AtWritesHighByteFirst)
{
    uint8_t two[2] = {};
    // The value is stored big-endian, so 0xabcd becomes ab cd.
    dns_put_u16_at(two, 0xabcd);
    EXPECT_EQ(two[0], 0xab);
    EXPECT_EQ(two[1], 0xcd);
}

// Names: dotted text to labels, both bounds on each side.
struct NameCase {
    const char *what;
    std::string name;
    int rc;
    Bytes bytes; // on success, what the name encodes as
};
void PrintTo(const NameCase &c, std::ostream *os)
{
    *os << c.what;
}

// Joins label(n) strings with dots, with no trailing dot. For example, {3, 64} gives a 3-character
// label, a dot, and a 64-character label.
std::string labels(const std::vector<size_t> &sizes)
{
    std::string out;
    for (size_t n : sizes) {
        if (!out.empty()) out += '.';
        out += label(n);
    }
    return out;
}

std::vector<size_t> ones(size_t n)
{
    return std::vector<size_t>(n, 1);
}

class NameEncoding : public Encoder, public ::testing::WithParamInterface<NameCase>
{
};

// n starts at -7, so a success that leaves n unset shows up. On success, n must equal the number
// of bytes the name encodes to, and those bytes must be exactly what was written. On failure only
// rc is checked.
TEST_P(NameEncoding, EncodesLabelsWithinBounds)
{
    const NameCase &c = GetParam();
    SCOPED_TRACE(c.what);
    int32_t n = -7;
    int rc = dns_message_enc_name(m, c.name.c_str(), &n);
    ASSERT_EQ(rc, c.rc);
    if (rc == 0) {
        EXPECT_EQ(written(m), c.bytes);
        EXPECT_EQ(n, static_cast<int32_t>(c.bytes.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameEncoding,
    ::testing::Values(
        NameCase{"service name",
                 "_http._tcp.local",
                 0,
                 {0x05, '_', 'h', 't', 't', 'p', 0x04, '_', 't', 'c', 'p', 0x05, 'l', 'o', 'c', 'a',
                  'l', 0x00}},
        NameCase{"empty name is the root", "", 0, {0x00}},
        NameCase{"final dot adds nothing", "a.local.", 0, {1, 'a', 5, 'l', 'o', 'c', 'a', 'l', 0}},
        NameCase{"spaces and parentheses unchanged",
                 "W x (1:2)",
                 0,
                 {9, 'W', ' ', 'x', ' ', '(', '1', ':', '2', ')', 0}},
        NameCase{"63-character label", labels({63}), 0, labels_wire({63})},
        NameCase{"64-character label", labels({64}), -1, {}},
        NameCase{"64-character label after a short one", labels({3, 64}), -1, {}},
        NameCase{"255 characters in four labels", labels({63, 63, 63, 63}), 0,
                 labels_wire({63, 63, 63, 63})},
        NameCase{"255 characters in one-letter labels", labels(ones(128)), 0,
                 labels_wire(ones(128))},
        NameCase{"256 characters in one-letter labels", labels(ones(128)) + "a", -1, {}},
        NameCase{"256 characters: a fifth label", labels({63, 63, 63, 63, 0}) + "a", -1, {}},
        NameCase{"256 characters: a longer fourth label", labels({63, 63, 63, 62, 1}), -1, {}},
        NameCase{"255 characters ending in a short label", labels({63, 63, 63, 61, 1}), 0,
                 labels_wire({63, 63, 63, 61, 1})}),
    CaseName());

// "_http._tcp.local" encodes to 1+5+1+4+1+5 bytes of labels plus the 0 terminator, 18 in all.
TEST_F(Encoder, NameIsBoundedBy1500BytesToo)
{
    // "_http._tcp.local" takes 18 bytes: it fits at 1482, and at 1483 its
    // terminator is the byte too many.
    int32_t n = 0;
    m->pos = DNS_MSG_SIZE - 18;
    EXPECT_EQ(dns_message_enc_name(m, "_http._tcp.local", &n), 0);
    EXPECT_EQ(n, 18);
    EXPECT_EQ(m->pos, DNS_MSG_SIZE);

    n = 0;
    m->pos = DNS_MSG_SIZE - 17;
    EXPECT_EQ(dns_message_enc_name(m, "_http._tcp.local", &n), -1);
    EXPECT_EQ(n, 0);
    // After a failure, n stays at 0 and pos has not gone past the buffer; the test does not
    // require pos to be unchanged.
    EXPECT_LE(m->pos, DNS_MSG_SIZE);

    // A length byte that does not fit fails as well.
    m->pos = DNS_MSG_SIZE;
    EXPECT_EQ(dns_message_enc_name(m, "a", &n), -1);
    // Even the root name needs room for its single zero byte.
    EXPECT_EQ(dns_message_enc_name(m, "", &n), -1);
    EXPECT_EQ(m->pos, DNS_MSG_SIZE);
}

// Header flags: only qr and aa are ever set.
struct FlagsCase {
    const char *what;
    uint8_t qr, aa;
    uint8_t hi, lo;
};
void PrintTo(const FlagsCase &c, std::ostream *os)
{
    *os << c.what;
}

class HeaderFlags : public Encoder, public ::testing::WithParamInterface<FlagsCase>
{
};

// With no sections the message is just the 12-byte header: the id 0xbeef, then the two flag bytes,
// then four zero counts.
TEST_P(HeaderFlags, WritesOnlyQrAndAa)
{
    const FlagsCase &c = GetParam();
    m->id = 0xbeef;
    m->qr = c.qr;
    m->aa = c.aa;
    EXPECT_EQ(dns_message_enc(m), 0);
    EXPECT_EQ(m->len, 12);
    EXPECT_EQ(written(m), (Bytes{0xbe, 0xef, c.hi, c.lo, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// qr sets 0x80 and aa sets 0x04 in the third header byte. Any nonzero value counts as set, so qr 7
// and aa 9 still give 0x84.
INSTANTIATE_TEST_SUITE_P(Cases, HeaderFlags,
                         ::testing::Values(FlagsCase{"qr and aa", 1, 1, 0x84, 0x00},
                                           FlagsCase{"qr alone", 1, 0, 0x80, 0x00},
                                           FlagsCase{"aa alone", 0, 1, 0x04, 0x00},
                                           FlagsCase{"neither", 0, 0, 0x00, 0x00},
                                           FlagsCase{"any non-zero value sets the bit", 7, 9, 0x84,
                                                     0x00}),
                         CaseName());

// The expected length works out as 12 header + 18 name + 2 type + 2 class = 34 bytes, which must
// match the fixture byte for byte.
TEST_F(Encoder, EncodesTheQueryByteForByte)
{
    dns_question q{};
    q.name = const_cast<char *>("_http._tcp.local");
    q.type = DNS_TYPE_PTR;
    q.unicast = 0;
    q.qclass = 1;
    dns_question *qs[1] = {&q};
    m->questions = qs;
    m->qdcount = 1;

    EXPECT_EQ(dns_message_enc(m), 0);
    EXPECT_EQ(m->len, 34);
    EXPECT_EQ(written(m),
              Bytes(std::begin(codec_fixtures::kQuery), std::end(codec_fixtures::kQuery)));
}

// Stale pos and len from an earlier use are ignored. Encoding starts at 0, so an empty message
// comes out at 12 bytes.
TEST_F(Encoder, EncodeStartsOverAtZero)
{
    m->pos = 700;
    m->len = 700;
    EXPECT_EQ(dns_message_enc(m), 0);
    EXPECT_EQ(m->len, 12);
}

// Records: the bytes after the owner name, type, class and ttl.
struct RecordCase {
    const char *what;
    dns_rr rr;
    Bytes data; // rdlength and rdata
};
void PrintTo(const RecordCase &c, std::ostream *os)
{
    *os << c.what;
}

// rclass 0x8001 carries the top bit, and the expected bytes show it written exactly as stored.
// rdlength is given a wrong value so the test shows the encoder works out its own length.
dns_rr make_rr(uint16_t type)
{
    dns_rr rr{};
    rr.name = const_cast<char *>("x.local");
    rr.type = type;
    rr.rclass = 0x8001;
    rr.ttl = 0x01020304;
    rr.rdlength = 999; // never consulted
    return rr;
}

dns_rr a_rr(uint32_t addr)
{
    dns_rr rr = make_rr(DNS_TYPE_A);
    rr.rdata.a = addr;
    return rr;
}

dns_rr txt_rr(const char *txt)
{
    dns_rr rr = make_rr(DNS_TYPE_TXT);
    rr.rdata.txt = const_cast<char *>(txt);
    return rr;
}

dns_rr ptr_rr(const char *target)
{
    dns_rr rr = make_rr(DNS_TYPE_PTR);
    rr.rdata.ptrdname = const_cast<char *>(target);
    return rr;
}

dns_rr srv_rr(uint16_t prio, uint16_t weight, uint16_t port, const char *target)
{
    dns_rr rr = make_rr(DNS_TYPE_SRV);
    rr.rdata.srv.priority = prio;
    rr.rdata.srv.weight = weight;
    rr.rdata.srv.port = port;
    rr.rdata.srv.target = const_cast<char *>(target);
    return rr;
}

// Kept at namespace scope so its c_str() stays valid for the parameter cases built from it. At 64
// characters it is one over the label limit, so any name made from it fails.
const std::string kLabel64 = label(64);

class RecordEncoding : public Encoder, public ::testing::WithParamInterface<RecordCase>
{
};

// Owner "x.local" takes bytes 0 to 8, the type 9 to 10, and the class and ttl 11 to 16. The
// rdlength starts at 17.
TEST_P(RecordEncoding, WritesRdlengthAndData)
{
    const RecordCase &c = GetParam();
    SCOPED_TRACE(c.what);
    std::memset(m->buf, 0xee, sizeof m->buf); // shows any length left unfilled
    EXPECT_EQ(dns_message_enc_rr(m, &c.rr), 0);
    const Bytes head = {
        1,    'x',  5,    'l',  'o', 'c', 'a', 'l', 0, // owner name
        0,    0,                                       // type, checked below
        0x80, 0x01,                                    // class with the cache-flush bit, as stored
        0x01, 0x02, 0x03, 0x04,                        // ttl
    };
    Bytes out = written(m);
    ASSERT_GE(out.size(), head.size());
    EXPECT_EQ(out[9], c.rr.type >> 8);
    EXPECT_EQ(out[10], c.rr.type & 0xff);
    EXPECT_EQ(Bytes(out.begin() + 11, out.begin() + 17), Bytes(head.begin() + 11, head.end()));
    Bytes data(out.begin() + 17, out.end());
    // When more bytes follow, data is cut to the expected size, so 0xee filler after the record is
    // ignored. If fewer bytes were written, the sizes differ and the comparison fails.
    if (c.data.size() <= data.size()) data.resize(c.data.size());
    EXPECT_EQ(data, c.data);
}

// The SRV length is 6 fixed bytes plus the 9-byte target, 15 = 0x0f. The PTR "a.local" encodes to
// 9 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordEncoding,
    ::testing::Values(
        RecordCase{"A 10.0.0.1", a_rr(0x0a000001), {0x00, 0x04, 0x0a, 0x00, 0x00, 0x01}},
        RecordCase{"TXT abc", txt_rr("abc"), {0x00, 0x03, 'a', 'b', 'c'}},
        RecordCase{"TXT empty", txt_rr(""), {0x00, 0x00}},
        RecordCase{"TXT null", txt_rr(nullptr), {0x00, 0x00}},
        RecordCase{"TXT in wire form as it stands",
                   txt_rr("\x03"
                          "a=b"),
                   {0x00, 0x04, 3, 'a', '=', 'b'}},
        RecordCase{"PTR", ptr_rr("a.local"), {0x00, 0x09, 1, 'a', 5, 'l', 'o', 'c', 'a', 'l', 0}},
        RecordCase{"SRV port 80 a.local",
                   srv_rr(0, 0, 80, "a.local"),
                   {0x00, 0x0f,                              // 6 + 9
                    0x00, 0x00, 0x00, 0x00, 0x00, 0x50,      // priority, weight, port 80
                    1, 'a', 5, 'l', 'o', 'c', 'a', 'l', 0}}, // target
        RecordCase{"SRV fields big-endian",
                   srv_rr(0x0102, 0x0304, 0x1f90, ""),
                   {0x00, 0x07, 0x01, 0x02, 0x03, 0x04, 0x1f, 0x90, 0x00}},
        // A failed name still leaves a defined length: none of its bytes are counted.
        RecordCase{"PTR whose name fails has length 0", ptr_rr(kLabel64.c_str()), {0x00, 0x00}},
        RecordCase{"SRV whose target fails has length 6",
                   srv_rr(1, 2, 3, kLabel64.c_str()),
                   {0x00, 0x06, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03}},
        // No data model for other types: an empty but well-formed record.
        RecordCase{"NSEC is written empty", make_rr(47), {0x00, 0x00}},
        RecordCase{"AAAA is written empty", make_rr(28), {0x00, 0x00}}),
    CaseName());

// 9 name + 2 type + 2 class + 4 ttl + 2 rdlength = 19, with nothing after the length.
TEST_F(Encoder, OtherTypeRecordEndsAfterItsLength)
{
    dns_rr rr = make_rr(47);
    EXPECT_EQ(dns_message_enc_rr(m, &rr), 0);
    EXPECT_EQ(m->pos, 9 + 2 + 2 + 4 + 2);
}

// "abc" needs 2 length bytes plus 3 text bytes, 5 in all. At 1496 only 4 remain, so it fails and
// leaves pos and the bytes alone. At 1495 it fills exactly up to 1500.
TEST_F(Encoder, TxtThatDoesNotFitWritesNothing)
{
    dns_rdata rd{};
    rd.txt = const_cast<char *>("abc");
    std::memset(m->buf, 0xee, sizeof m->buf);

    m->pos = DNS_MSG_SIZE - 4; // 2 + 3 bytes needed
    EXPECT_EQ(dns_message_enc_txt(m, &rd), -1);
    EXPECT_EQ(m->pos, DNS_MSG_SIZE - 4);
    for (int32_t i = DNS_MSG_SIZE - 4; i < DNS_MSG_SIZE; ++i)
        EXPECT_EQ(m->buf[i], 0xee);

    m->pos = DNS_MSG_SIZE - 5;
    EXPECT_EQ(dns_message_enc_txt(m, &rd), 0);
    EXPECT_EQ(m->pos, DNS_MSG_SIZE);
    EXPECT_EQ(written(m, DNS_MSG_SIZE - 5), (Bytes{0x00, 0x03, 'a', 'b', 'c'}));

    rd.txt = nullptr; // even the empty TXT needs its 2 length bytes
    m->pos = DNS_MSG_SIZE - 1;
    EXPECT_EQ(dns_message_enc_txt(m, &rd), -1);
    EXPECT_EQ(m->pos, DNS_MSG_SIZE - 1);
}

// The PTR writer returns 0 even when the name does not fit, as the cases below check.
TEST_F(Encoder, PtrAtTheLimitKeepsADefinedLength)
{
    dns_rdata rd{};
    rd.ptrdname = const_cast<char *>("a.local");
    std::memset(m->buf, 0xee, sizeof m->buf);

    // Room for the length but not the name: the length says 0, not garbage.
    m->pos = DNS_MSG_SIZE - 2;
    EXPECT_EQ(dns_message_enc_ptr(m, &rd), 0);
    EXPECT_EQ(written(m, DNS_MSG_SIZE - 2), (Bytes{0x00, 0x00}));

    // No room for the length: nothing is filled in later, nothing passes buf.
    m->pos = DNS_MSG_SIZE - 1;
    // At 1499 not even the 2 length bytes fit, and the call still returns 0.
    EXPECT_EQ(dns_message_enc_ptr(m, &rd), 0);
    EXPECT_LE(m->pos, DNS_MSG_SIZE);
}

// Each full record takes 17 head bytes + 2 length bytes + 600 text bytes = 619. After two records
// len is 12 + 1238 = 1250. The third record's 17 head bytes bring it to 1267, and its 602 TXT
// bytes would pass 1500, so len ends at 1267.
TEST_F(Encoder, MessageThatMeetsTheLimitStillReturnsZero)
{
    // Three TXT records of 600 bytes cannot all fit: the third one is dropped
    // whole and len tells how far the encoder came.
    std::string big(600, 'x');
    dns_rr rr = txt_rr(big.c_str());
    dns_rr *rrs[3] = {&rr, &rr, &rr};
    m->answers = rrs;
    m->ancount = 3;
    EXPECT_EQ(dns_message_enc(m), 0);
    EXPECT_LE(m->len, DNS_MSG_SIZE);
    EXPECT_EQ(m->len, m->pos);
    const int32_t head = 9 + 2 + 2 + 4; // name, type, class, ttl
    EXPECT_EQ(m->len, 12 + 2 * (head + 2 + 600) + head);
}

} // namespace
