// The engine's decoder gives exactly what the plain reference decoder gives:
// on the fuzz corpus, on thousands of mutations of real answers, and for a
// name read from every offset of them.
#include "codec_fixtures.h"
#include "codec_test_util.h"
#include "corpus_file.h"
#include "decoder_diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

std::vector<std::string> corpus_names()
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(CODEC_CORPUS_DIR))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The answers real responders send, the seeds of the mutations.
std::vector<Bytes> real_answers()
{
    std::vector<Bytes> out;
    for (const std::string &n : corpus_names())
        if (n.rfind("zeroconf-", 0) == 0 || n.rfind("nsec-", 0) == 0 ||
            n.rfind("largest-", 0) == 0 || n.rfind("response-", 0) == 0)
            out.push_back(corpus_file(n));
    out.push_back(codec_fixtures::large_device_response());
    return out;
}

TEST(DecoderDifferential, CorpusDecodesAlike)
{
    const auto names = corpus_names();
    ASSERT_GE(names.size(), 20u);
    for (const std::string &n : names) {
        const Bytes d = corpus_file(n);
        EXPECT_EQ(decoder_diff(d.data(), d.size()), "") << n;
    }
}

// What a mutation does to the bytes: values a decoder reads with care.
void mutate(Bytes &d, std::mt19937 &rng)
{
    static const uint8_t interesting[] = {0x00, 0x01, 0x3f, 0x40, 0x7f, 0xbf, 0xc0, 0xc1, 0xff};
    auto below = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    if (d.empty()) return;
    switch (below(7)) {
    case 0:
        d[below(d.size())] = static_cast<uint8_t>(below(256));
        break;
    case 1:
        d[below(d.size())] = interesting[below(sizeof interesting)];
        break;
    case 2:
        d.resize(below(d.size()));
        break; // cut short
    case 3: {  // a pointer to anywhere, or to just past the end
        size_t at = below(d.size());
        d[at] = static_cast<uint8_t>(0xc0 | below(2) * (d.size() >> 8));
        if (at + 1 < d.size()) d[at + 1] = static_cast<uint8_t>(below(d.size() + 2));
        break;
    }
    case 4: { // a count grows or shrinks
        size_t at = 4 + 2 * below(4);
        if (at + 1 < d.size()) d[at + 1] = static_cast<uint8_t>(d[at + 1] + below(5) - 2);
        break;
    }
    case 5: { // a slice repeated elsewhere
        size_t from = below(d.size()), n = std::min<size_t>(below(64) + 1, d.size() - from);
        Bytes slice(d.begin() + from, d.begin() + from + n);
        d.insert(d.begin() + below(d.size()), slice.begin(), slice.end());
        if (d.size() > 1500) d.resize(1500);
        break;
    }
    default: { // a length byte points past its label
        size_t at = below(d.size());
        d[at] = static_cast<uint8_t>(below(64));
        break;
    }
    }
}

TEST(DecoderDifferential, MutatedRealAnswersDecodeAlike)
{
    const auto seeds = real_answers();
    ASSERT_GE(seeds.size(), 10u);
    std::mt19937 rng(20261215);
    int decoded = 0, refused = 0, differences = 0;
    for (int i = 0; i < 6000; ++i) {
        Bytes d = seeds[static_cast<size_t>(i) % seeds.size()];
        const int rounds = 1 + i % 4;
        for (int r = 0; r < rounds; ++r)
            mutate(d, rng);
        int rc = 0;
        const std::string diff = decoder_diff(d.data(), d.size(), &rc);
        if (!diff.empty() && ++differences <= 5) ADD_FAILURE() << "mutation " << i << ": " << diff;
        (rc == 0 ? decoded : refused) += 1;
    }
    EXPECT_EQ(differences, 0);
    // Both outcomes are well represented, or the comparison proves little.
    EXPECT_GT(decoded, 1000);
    EXPECT_GT(refused, 1000);
}

// A pointer to a label that an earlier record's name already expanded ends at
// the same limits as a walk: the 255 characters and the 128 pointers of a name.
struct SuffixCase {
    const char *what;
    Bytes datagram;
    int rc;
};
void PrintTo(const SuffixCase &c, std::ostream *os)
{
    *os << c.what;
}

Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes header(uint16_t ancount)
{
    return {0, 0, 0x84, 0, 0, 0, uint8_t(ancount >> 8), uint8_t(ancount), 0, 0, 0, 0};
}

// Type 47, class IN, ttl 0, then rdlength and the data.
Bytes nsec_tail(const Bytes &data)
{
    return Bytes{0x00,
                 0x2f,
                 0x00,
                 0x01,
                 0,
                 0,
                 0,
                 0,
                 uint8_t(data.size() >> 8),
                 uint8_t(data.size())} +
           data;
}

Bytes pointer(size_t to)
{
    return {uint8_t(0xc0 | (to >> 8)), uint8_t(to)};
}

// Three records: a 254-character owner at 12, then two owners that reach it
// through a pointer, the last after `label`.
Bytes long_suffix(const Bytes &label)
{
    Bytes d = header(3);
    for (size_t n : {63, 63, 63, 62})
        d = d + Bytes{uint8_t(n)} + Bytes(n, 'x');
    d = d + Bytes{0x00} + nsec_tail({});
    d = d + pointer(12) + nsec_tail({});
    return d + label + pointer(12) + nsec_tail({});
}

// The first record carries "a" and a chain of pointers to it in its data; the
// second's owner "b" reaches "a" through one pointer fewer than `jumps`; the
// third's owner points at "b" and so follows `jumps` pointers in all.
Bytes long_chain(size_t jumps)
{
    Bytes data = {0x01, 'a', 0x00}; // at 23
    size_t last = 23;
    for (size_t i = 2; i < jumps; ++i) {
        size_t here = 23 + data.size();
        data = data + pointer(last);
        last = here;
    }
    Bytes d = header(3) + Bytes{0x00} + nsec_tail(data);
    const size_t b_at = d.size();
    d = d + Bytes{0x01, 'b'} + pointer(last) + nsec_tail({});
    return d + pointer(b_at) + nsec_tail({});
}

// The first record carries "a" and a chain of pointers to it in its data; the
// second's owner reaches "a" through `first` pointers, the third's through
// `then`: a remembered suffix counts only the pointers after it.
Bytes suffix_reached_again(size_t first, size_t then)
{
    Bytes data = {0x01, 'a', 0x00};  // at 23
    std::vector<size_t> link = {23}; // link[j]: j pointers from here reach "a"
    for (size_t j = 1; j < std::max(first, then); ++j) {
        link.push_back(23 + data.size());
        data = data + pointer(link[j - 1]);
    }
    Bytes d = header(3) + Bytes{0x00} + nsec_tail(data);
    d = d + pointer(link[first - 1]) + nsec_tail({});
    return d + pointer(link[then - 1]) + nsec_tail({});
}

class SuffixLimits : public ::testing::TestWithParam<SuffixCase>
{
};

TEST_P(SuffixLimits, HoldThroughACopiedSuffix)
{
    const SuffixCase &c = GetParam();
    int rc = 7;
    EXPECT_EQ(decoder_diff(c.datagram.data(), c.datagram.size(), &rc), "");
    EXPECT_EQ(rc, c.rc);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SuffixLimits,
    ::testing::Values(
        SuffixCase{"255 characters through a copied suffix decode", long_suffix({}), 0},
        SuffixCase{"256 characters through a copied suffix fail", long_suffix({0x01, 'a'}), -1},
        SuffixCase{"128 pointers through a copied suffix decode", long_chain(128), 0},
        SuffixCase{"129 pointers through a copied suffix fail", long_chain(129), -1},
        SuffixCase{"20 pointers to a suffix first reached through 120 decode",
                   suffix_reached_again(120, 20), 0}),
    CaseName());

TEST(DecoderDifferential, NameFromEveryOffsetReadsAlike)
{
    for (const Bytes &d : real_answers())
        for (int32_t at = 0; at <= static_cast<int32_t>(d.size()); ++at)
            ASSERT_EQ(name_read_diff(d.data(), d.size(), at), "") << "offset " << at;
}

} // namespace
