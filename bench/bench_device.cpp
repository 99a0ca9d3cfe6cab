// Device recognition figures: a typical device response (compressed names,
// the SRV owner pointing into the PTR data) decoded and its device taken,
// as the worker does for each datagram; and the device list's cost per
// record against the number of distinct devices seen. Counts heap
// allocations in the loop.
#include "codec_fixtures.h"
#include "dns_message.h"
#include "mdns_device.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// The worker's path for one datagram, into a cleared slot as the worker
// does it: with decode, reset, receive and decoding first; with finish, the
// record's finish and the list's add after the extraction. The same device
// each time, so the list holds one entry.
void BM_WorkerPath(benchmark::State &state, bool decode, bool finish)
{
    Message msg;
    dns_message *m = msg.m;
    device_record r;
    if (!decode_device(state, m, &r)) return;
    if (finish) device_record_finish(&r);

    const long before = allocations();
    for (auto _ : state) {
        int rc = 0;
        if (decode) {
            receive(m);
            dns_message_dec_header(m);
            rc = dns_message_dec_body(m);
        }
        std::memset(&r, 0, sizeof r);
        if (rc == 0) rc = mdns_extract_device(m, &r);
        if (rc == 0 && finish) device_record_finish(&r);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(r);
    }
    state.counters["heap_allocs"] = allocations_since(before);
    if (decode) state.counters["datagram_bytes"] = sizeof cf::kDeviceResponse;
    device_list_free();
}
// Decoding and the extraction, without the record's finish.
BENCHMARK_CAPTURE(BM_WorkerPath, DecodeAndExtract, true, false);
// The extraction alone on the decoded message.
BENCHMARK_CAPTURE(BM_WorkerPath, Extract, false, false);
// Everything after the socket: decoding and the whole recognition.
BENCHMARK_CAPTURE(BM_WorkerPath, DecodeAndRecognise, true, true);
// The recognition alone: the relevance test, the extraction with its name
// scan, the finish and the list's add.
BENCHMARK_CAPTURE(BM_WorkerPath, Recognise, false, true);

// Device k as recognition leaves it: its own last four MAC bytes.
device_record numbered_device(uint32_t k)
{
    device_record r;
    std::memset(&r, 0, sizeof r);
    std::snprintf(r.type, sizeof r.type, "Panel");
    std::snprintf(r.name, sizeof r.name, "Unit %u ", (unsigned)k);
    std::snprintf(r.mac, sizeof r.mac, "02:00:%02x:%02x:%02x:%02x", (k >> 24) & 0xffu,
                  (k >> 16) & 0xffu, (k >> 8) & 0xffu, k & 0xffu);
    std::snprintf(r.ip, 16, "10.%u.%u.%u", (k >> 16) & 0xffu, (k >> 8) & 0xffu, k & 0xffu);
    return r;
}

// Finish and list add per record once range(0) distinct devices were seen,
// every one of them seen again in turn (each time the one seen longest ago).
void BM_DeviceListSeenAgain(benchmark::State &state)
{
    const uint32_t devices = (uint32_t)state.range(0);
    std::vector<device_record> records;
    records.reserve(devices);
    for (uint32_t k = 0; k < devices; k++) {
        records.push_back(numbered_device(k));
        device_record_finish(&records.back());
    }
    uint32_t next = 0;
    for (auto _ : state) {
        device_record_finish(&records[next]);
        if (++next == devices) next = 0;
    }
    state.counters["listed"] = device_list_count;
    device_list_free();
}
BENCHMARK(BM_DeviceListSeenAgain)->Arg(10)->Arg(10000)->Arg(100000);

// A hostile host: every record a device never seen before, after range(0)
// distinct ones.
void BM_DeviceListNewDevice(benchmark::State &state)
{
    const uint32_t devices = (uint32_t)state.range(0);
    for (uint32_t k = 0; k < devices; k++) {
        device_record r = numbered_device(k);
        device_record_finish(&r);
    }
    // Only the MAC text's last four groups change: a constant few
    // nanoseconds in every figure.
    static const char hex[] = "0123456789abcdef";
    device_record r = numbered_device(0);
    uint32_t next = devices;
    for (auto _ : state) {
        for (int g = 0; g < 4; g++) {
            const uint32_t byte = (next >> (24 - 8 * g)) & 0xffu;
            r.mac[6 + 3 * g] = hex[byte >> 4];
            r.mac[7 + 3 * g] = hex[byte & 0xfu];
        }
        next++;
        device_record_finish(&r);
    }
    state.counters["listed"] = device_list_count;
    device_list_free();
}
BENCHMARK(BM_DeviceListNewDevice)->Arg(10)->Arg(10000)->Arg(100000);

} // namespace

BENCHMARK_MAIN();
