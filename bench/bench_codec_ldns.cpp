// The decoder beside ldns on the same bytes: two real python3-zeroconf
// datagrams (an answer with compressed names, an announcement with every
// record in the answer section) and the project's own device response.
//
// BM_Side_by_side times both in one loop, in alternating batches, so that
// both see the same machine state. Its counters give ns per message: decode_ns
// for our header and body decoding (what ldns_wire2pkt does), worker_ns for
// all the worker does per datagram (reset, the bytes into buf, decoding),
// ldns_ns for ldns_wire2pkt and ldns_pkt_free; ratio = ldns_ns / decode_ns,
// ratio_worker = ldns_ns / worker_ns. BM_Decode, BM_Worker and BM_Ldns time
// each alone.
#include "codec_fixtures.h"
#include "corpus_file.h"
#include "dns_message.h"

#include <benchmark/benchmark.h>
#include <ldns/ldns.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

struct Fixture {
    const char *name;
    Bytes bytes;
};

const std::vector<Fixture> &fixtures()
{
    static const std::vector<Fixture> all = {
        {"zeroconf_answer_289", corpus_file("zeroconf-answer-aaaa")},
        {"zeroconf_announcement_226", corpus_file("zeroconf-announcement-txt")},
        {"device_response_285", Bytes(std::begin(codec_fixtures::kDeviceResponse),
                                      std::end(codec_fixtures::kDeviceResponse))},
    };
    return all;
}

struct Message {
    dns_message *m = nullptr;
    Message() { dns_message_new(&m); }
    ~Message() { dns_message_free(m); }
};

// What the worker does per datagram: reset, the bytes into buf (the receive),
// header, body.
int worker(dns_message *m, const Bytes &d)
{
    dns_message_reset(m);
    std::memcpy(m->buf, d.data(), d.size());
    m->len = static_cast<int32_t>(d.size());
    dns_message_dec_header(m);
    return dns_message_dec_body(m);
}

// The decoder alone, on a datagram already in buf: the part of a reset that
// decoding reads, then header and body.
int decode(dns_message *m)
{
    m->pos = 0;
    m->qdcount = m->ancount = m->nscount = m->arcount = 0;
    m->arena->used = 0;
    m->arena->name_len = 0;
    dns_message_dec_header(m);
    return dns_message_dec_body(m);
}

int theirs(const Bytes &d)
{
    ldns_pkt *pkt = nullptr;
    ldns_status st = ldns_wire2pkt(&pkt, d.data(), d.size());
    benchmark::DoNotOptimize(pkt);
    ldns_pkt_free(pkt);
    return st == LDNS_STATUS_OK ? 0 : -1;
}

// Both decoders must take the message whole, or the figures compare nothing.
bool both_decode(benchmark::State &state, dns_message *m, const Bytes &d)
{
    if (d.empty()) {
        state.SkipWithError("fixture missing from the corpus");
        return false;
    }
    if (worker(m, d) != 0 || theirs(d) != 0) {
        state.SkipWithError("a decoder refused the fixture");
        return false;
    }
    return true;
}

void BM_Side_by_side(benchmark::State &state, const Bytes *d)
{
    Message msg;
    Message held; // keeps the datagram in buf for decode()
    if (!both_decode(state, msg.m, *d) || !both_decode(state, held.m, *d)) return;
    using clock = std::chrono::steady_clock;
    constexpr int kBatch = 256;
    clock::duration decode_time{}, worker_time{}, ldns_time{};
    for (auto _ : state) {
        auto t0 = clock::now();
        for (int i = 0; i < kBatch; ++i)
            benchmark::DoNotOptimize(decode(held.m));
        auto t1 = clock::now();
        for (int i = 0; i < kBatch; ++i)
            benchmark::DoNotOptimize(worker(msg.m, *d));
        auto t2 = clock::now();
        for (int i = 0; i < kBatch; ++i)
            benchmark::DoNotOptimize(theirs(*d));
        auto t3 = clock::now();
        decode_time += t1 - t0;
        worker_time += t2 - t1;
        ldns_time += t3 - t2;
    }
    const double n = double(state.iterations()) * kBatch;
    auto per = [n](clock::duration t) {
        return std::chrono::duration<double, std::nano>(t).count() / n;
    };
    state.counters["decode_ns"] = per(decode_time);
    state.counters["worker_ns"] = per(worker_time);
    state.counters["ldns_ns"] = per(ldns_time);
    state.counters["ratio"] = per(ldns_time) / per(decode_time);
    state.counters["ratio_worker"] = per(ldns_time) / per(worker_time);
    state.counters["bytes"] = double(d->size());
}

void BM_Decode(benchmark::State &state, const Bytes *d)
{
    Message msg;
    if (!both_decode(state, msg.m, *d)) return;
    for (auto _ : state)
        benchmark::DoNotOptimize(decode(msg.m));
    state.counters["store_used"] = msg.m->arena->used;
}

void BM_Worker(benchmark::State &state, const Bytes *d)
{
    Message msg;
    if (!both_decode(state, msg.m, *d)) return;
    for (auto _ : state)
        benchmark::DoNotOptimize(worker(msg.m, *d));
}

void BM_Ldns(benchmark::State &state, const Bytes *d)
{
    Message msg;
    if (!both_decode(state, msg.m, *d)) return;
    for (auto _ : state)
        benchmark::DoNotOptimize(theirs(*d));
}

// Registered per message, ours beside ldns.
const int registered = [] {
    for (const Fixture &f : fixtures()) {
        const std::string n = f.name;
        benchmark::RegisterBenchmark(("BM_Side_by_side/" + n).c_str(), BM_Side_by_side, &f.bytes);
        benchmark::RegisterBenchmark(("BM_Decode/" + n).c_str(), BM_Decode, &f.bytes);
        benchmark::RegisterBenchmark(("BM_Worker/" + n).c_str(), BM_Worker, &f.bytes);
        benchmark::RegisterBenchmark(("BM_Ldns/" + n).c_str(), BM_Ldns, &f.bytes);
    }
    return 0;
}();

} // namespace

BENCHMARK_MAIN();
