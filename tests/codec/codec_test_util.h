// Small helpers for the codec tests: an owned message and byte views.
#pragma once

#include "dns_message.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

struct MessageDeleter {
    void operator()(dns_message *m) const { dns_message_free(m); }
};
using MessagePtr = std::unique_ptr<dns_message, MessageDeleter>;

inline MessagePtr new_message()
{
    dns_message *m = nullptr;
    EXPECT_EQ(dns_message_new(&m), 0);
    return MessagePtr(m);
}

using Bytes = std::vector<uint8_t>;

inline Bytes written(const dns_message *m, int32_t from = 0)
{
    return Bytes(m->buf + from, m->buf + m->pos);
}

// A received datagram: reset, then the bytes in buf and their count in len.
inline void receive(dns_message *m, const uint8_t *data, size_t n)
{
    dns_message_reset(m);
    if (n) std::memcpy(m->buf, data, n);
    m->len = static_cast<int32_t>(n);
}

inline void receive(dns_message *m, const Bytes &data)
{
    receive(m, data.data(), data.size());
}

// A test name from a case's own description: letters and digits kept, every
// other run of characters one underscore ("u16 at 1499 fails" -> u16_at_1499_fails).
inline std::string test_name(const std::string &what)
{
    std::string out;
    for (char c : what) {
        const bool word =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (word)
            out += c;
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    while (!out.empty() && out.back() == '_')
        out.pop_back();
    return out.empty() ? "unnamed" : out;
}

// Name generator for suites whose cases carry a description in `what`.
struct CaseName {
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param> &info) const
    {
        return test_name(info.param.what);
    }
};

inline std::string label(size_t n, char c = 'a')
{
    return std::string(n, c);
}

// A name on the wire made of labels of the given lengths, all 'a', then the root.
inline Bytes labels_wire(const std::vector<size_t> &sizes)
{
    Bytes out;
    for (size_t n : sizes) {
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), n, 'a');
    }
    out.push_back(0);
    return out;
}
