// Device recognition figures: a typical device response (compressed names,
// the SRV owner pointing into the PTR data) decoded and its device taken,
// as the worker does for each datagram. Counts heap allocations in the loop.
#include "codec_fixtures.h"
#include "dns_message.h"
#include "mdns_device.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
// Every heap allocation of the process, the runtime's own included, goes
// through these (glibc lets the program replace malloc).
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void __libc_free(void *);

namespace
{
std::atomic<long> heap_allocations{0};
}

extern "C" void *malloc(size_t n)
{
    heap_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t size)
{
    heap_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
extern "C" void *realloc(void *p, size_t n)
{
    heap_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
extern "C" void free(void *p)
{
    __libc_free(p);
}
#define LOCATOR_COUNTS_ALLOCATIONS 1
#endif

namespace
{

namespace cf = codec_fixtures;

long allocations()
{
#ifdef LOCATOR_COUNTS_ALLOCATIONS
    return heap_allocations.load(std::memory_order_relaxed);
#else
    return 0;
#endif
}

// heap_allocs is -1 when the count is not to be trusted.
double allocations_since(long before)
{
    const long after = allocations();
    void *volatile probe = std::malloc(16);
    std::free(probe);
    if (allocations() != after + 1) return -1;
    return (double)(after - before);
}

struct Message {
    dns_message *m = nullptr;
    Message() { dns_message_new(&m); }
    ~Message() { dns_message_free(m); }
};

void receive(dns_message *m)
{
    dns_message_reset(m);
    std::memcpy(m->buf, cf::kDeviceResponse, sizeof cf::kDeviceResponse);
    m->len = sizeof cf::kDeviceResponse;
}

// Receives, decodes and extracts the fixture once; stops the run when it is
// not a device after all.
bool decode_device(benchmark::State &state, dns_message *m, device_record *r)
{
    std::memset(r, 0, sizeof *r);
    receive(m);
    dns_message_dec_header(m);
    dns_message_dec_body(m);
    if (mdns_extract_device(m, r) == 0 && std::strcmp(r->ip, "10.0.0.42") == 0 &&
        std::strcmp(r->mac, "00:11:22:33:44:55") == 0)
        return true;
    state.SkipWithError("the fixture gave no device");
    return false;
}

// Reset, receive, decode, extract: the worker's path for one datagram,
// without the device list's copy.
void BM_DecodeAndExtract(benchmark::State &state)
{
    Message msg;
    dns_message *m = msg.m;
    device_record r;
    if (!decode_device(state, m, &r)) return;

    const long before = allocations();
    for (auto _ : state) {
        receive(m);
        dns_message_dec_header(m);
        int rc = dns_message_dec_body(m);
        if (rc == 0) rc = mdns_extract_device(m, &r);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(r);
    }
    state.counters["heap_allocs"] = allocations_since(before);
    state.counters["datagram_bytes"] = sizeof cf::kDeviceResponse;
}
BENCHMARK(BM_DecodeAndExtract);

// Extraction alone on the decoded message.
void BM_Extract(benchmark::State &state)
{
    Message msg;
    dns_message *m = msg.m;
    device_record r;
    if (!decode_device(state, m, &r)) return;

    const long before = allocations();
    for (auto _ : state) {
        int rc = mdns_extract_device(m, &r);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(r);
    }
    state.counters["heap_allocs"] = allocations_since(before);
}
BENCHMARK(BM_Extract);

} // namespace

BENCHMARK_MAIN();
