// DNS codec figures: decoding a typical device response with compressed names,
// and encoding the engine's query.
#include "codec_fixtures.h"
#include "corpus_file.h"
#include "dns_message.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace
{

namespace cf = codec_fixtures;

struct Message {
    dns_message *m = nullptr;
    Message() { dns_message_new(&m); }
    ~Message() { dns_message_free(m); }
};

// What the worker does per datagram after it arrives: reset, receive, decode.
void BM_DecodeDeviceResponse(benchmark::State &state)
{
    Message msg;
    dns_message *m = msg.m;
    for (auto _ : state) {
        dns_message_reset(m);
        std::memcpy(m->buf, cf::kDeviceResponse, sizeof cf::kDeviceResponse);
        m->len = sizeof cf::kDeviceResponse;
        dns_message_dec_header(m);
        int rc = dns_message_dec_body(m);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(m->additionals);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sizeof cf::kDeviceResponse));
    state.counters["datagram_bytes"] = sizeof cf::kDeviceResponse;
    state.counters["arena_used"] = m->arena->used;
}
BENCHMARK(BM_DecodeDeviceResponse);

// The decoder alone: the header and body of a datagram already in buf.
void BM_DecodeDeviceResponseOnly(benchmark::State &state)
{
    Message msg;
    dns_message *m = msg.m;
    dns_message_reset(m);
    std::memcpy(m->buf, cf::kDeviceResponse, sizeof cf::kDeviceResponse);
    m->len = sizeof cf::kDeviceResponse;
    for (auto _ : state) {
        // The part of a reset that decoding depends on; buf keeps the datagram.
        m->pos = 0;
        m->qdcount = m->ancount = m->nscount = m->arcount = 0;
        m->arena->used = 0;
        m->arena->name_len = 0;
        dns_message_dec_header(m);
        int rc = dns_message_dec_body(m);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(m->additionals);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sizeof cf::kDeviceResponse));
}
BENCHMARK(BM_DecodeDeviceResponseOnly);

// Larger answers: the device response with a 400-byte TXT record (639
// bytes), and the largest shape a responder sends (1,487 bytes: 1,000 bytes
// of TXT, A, eight AAAA, two NSEC, 63-byte labels), with its store use.
void BM_DecodeLarge(benchmark::State &state, const std::vector<uint8_t> *d)
{
    Message msg;
    dns_message *m = msg.m;
    if (d->empty()) {
        state.SkipWithError("fixture missing from the corpus");
        return;
    }
    int rc = 0;
    for (auto _ : state) {
        dns_message_reset(m);
        std::memcpy(m->buf, d->data(), d->size());
        m->len = static_cast<int32_t>(d->size());
        dns_message_dec_header(m);
        rc = dns_message_dec_body(m);
        benchmark::DoNotOptimize(rc);
    }
    if (rc != 0) state.SkipWithError("the answer did not decode");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d->size()));
    state.counters["datagram_bytes"] = double(d->size());
    state.counters["arena_used"] = m->arena->used;
    state.counters["store_size"] = DNS_STORE_SIZE;
}
const std::vector<uint8_t> large = cf::large_device_response();
const std::vector<uint8_t> largest = corpus_file("largest-answer");
BENCHMARK_CAPTURE(BM_DecodeLarge, device_response_639, &large);
BENCHMARK_CAPTURE(BM_DecodeLarge, largest_answer_1487, &largest);

// The 34-byte PTR query for _http._tcp.local, as the engine builds it.
void BM_EncodeQuery(benchmark::State &state)
{
    Message msg;
    dns_message *m = msg.m;
    dns_question q{};
    q.name = const_cast<char *>("_http._tcp.local");
    q.type = DNS_TYPE_PTR;
    q.unicast = 1;
    q.qclass = 1;
    dns_question *qs[1] = {&q};
    for (auto _ : state) {
        dns_message_reset(m);
        m->qdcount = 1;
        m->questions = qs;
        dns_message_enc(m);
        benchmark::DoNotOptimize(m->buf);
    }
    if (m->len != 34) state.SkipWithError("the query is not 34 bytes");
}
BENCHMARK(BM_EncodeQuery);

} // namespace

BENCHMARK_MAIN();
