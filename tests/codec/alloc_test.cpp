// After dns_message_new, encoding, reset and decoding take nothing from the
// heap. Allocations are counted only inside a window around the code under
// test, so GoogleTest's own allocations never count. Under valgrind, run with
// --soname-synonyms=somalloc=nouserintercepts: otherwise valgrind replaces the
// malloc below with its own and the counter sees nothing.
#include "codec_fixtures.h"
#include "codec_test_util.h"
#include "corpus_file.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CODEC_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CODEC_SANITIZER_ALLOCATOR 1
#endif

namespace
{
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> frees{0};
std::atomic<long> fail_at{0}; // 1: the first allocation in the window fails, 0: none

// False when this allocation is to fail.
bool note_allocation()
{
    if (!counting.load(std::memory_order_relaxed)) return true;
    long n = allocations.fetch_add(1, std::memory_order_relaxed) + 1;
    return n != fail_at.load(std::memory_order_relaxed);
}

[[maybe_unused]] void note_free(const void *p) // not every allocator below reports frees
{
    if (p && counting.load(std::memory_order_relaxed))
        frees.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

#if defined(CODEC_SANITIZER_ALLOCATOR)
// The sanitizer owns malloc and operator new; it reports every allocation here.
#include <sanitizer/allocator_interface.h>

namespace
{
void malloc_hook(const volatile void *, size_t)
{
    note_allocation(); // the sanitizer's allocator cannot be made to fail here
}
void free_hook(const volatile void *p)
{
    note_free(const_cast<const void *>(p));
}
const int hooks_installed = __sanitizer_install_malloc_and_free_hooks(malloc_hook, free_hook);
} // namespace

#elif defined(__GLIBC__)
// Replace the C allocator itself; operator new below reaches it too.
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);

void *malloc(size_t n)
{
    return note_allocation() ? __libc_malloc(n) : nullptr;
}
void *calloc(size_t count, size_t n)
{
    return note_allocation() ? __libc_calloc(count, n) : nullptr;
}
void *realloc(void *p, size_t n)
{
    return note_allocation() ? __libc_realloc(p, n) : nullptr;
}
void free(void *p)
{
    note_free(p);
    __libc_free(p);
}
}
#define CODEC_COUNTS_MALLOC 1

#endif

#if !defined(CODEC_SANITIZER_ALLOCATOR)
// operator new by way of malloc: on glibc the malloc above counts it, elsewhere
// it counts itself. Its own definition also keeps it counted when valgrind
// replaces the C++ runtime's.
#if defined(__GNUC__) && !defined(__clang__)
// GCC takes the replacement's own std::free for a mismatched release.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void *operator new(size_t n)
{
#if !defined(CODEC_COUNTS_MALLOC)
    note_allocation();
#endif
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void *operator new[](size_t n)
{
    return operator new(n);
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, size_t) noexcept
{
    std::free(p);
}
#endif

namespace
{

struct Window {
    explicit Window(long fail = 0)
    {
        allocations.store(0);
        frees.store(0);
        fail_at.store(fail);
        counting.store(true);
    }
    ~Window()
    {
        counting.store(false);
        fail_at.store(0);
    }
};

namespace cf = codec_fixtures;

// The counter itself must see allocations, or a zero below proves nothing.
TEST(CodecHeap, CounterSeesAllocations)
{
    long seen;
    {
        Window w;
        dns_message *m = nullptr;
        dns_message_new(&m);
        dns_message_free(m);
        void *volatile p = ::operator new(16);
        ::operator delete(p);
        seen = allocations.load();
    }
#if defined(CODEC_SANITIZER_ALLOCATOR) || defined(CODEC_COUNTS_MALLOC)
    EXPECT_GE(seen, 3); // the message, its arena and the new
#else
    EXPECT_GE(seen, 1);
#endif
}

TEST(CodecHeap, EncodeResetAndDecodeAllocateNothing)
{
    dns_message *m = nullptr;
    ASSERT_EQ(dns_message_new(&m), 0);
    dns_question q{const_cast<char *>("_http._tcp.local"), DNS_TYPE_PTR, 1, 1};
    dns_question *qs[1] = {&q};
    const auto large = cf::large_device_response(); // made before the window
    const auto largest = corpus_file("largest-answer");
    ASSERT_FALSE(largest.empty());

    long seen;
    int enc_rc, dec_rc, large_rc, largest_rc;
    int32_t query_len;
    {
        Window w;
        dns_message_reset(m);
        m->qdcount = 1;
        m->questions = qs;
        enc_rc = dns_message_enc(m);
        query_len = m->len;

        dns_message_reset(m);
        std::memcpy(m->buf, cf::kDeviceResponse, sizeof cf::kDeviceResponse);
        m->len = sizeof cf::kDeviceResponse;
        dns_message_dec_header(m);
        dec_rc = dns_message_dec_body(m);

        dns_message_reset(m);
        std::memcpy(m->buf, large.data(), large.size());
        m->len = static_cast<int32_t>(large.size());
        large_rc = dns_message_dec(m);

        dns_message_reset(m);
        std::memcpy(m->buf, largest.data(), largest.size());
        m->len = static_cast<int32_t>(largest.size());
        largest_rc = dns_message_dec(m);

        dns_message_reset(m);
        seen = allocations.load();
    }
    dns_message_free(m);

    EXPECT_EQ(enc_rc, 0);
    EXPECT_EQ(query_len, 34);
    EXPECT_EQ(dec_rc, 0);
    EXPECT_EQ(large_rc, 0);
    EXPECT_EQ(largest_rc, 0);
    EXPECT_EQ(seen, 0);
}

#if defined(CODEC_COUNTS_MALLOC)
// Out of memory at creation: -1, out holds null, and nothing stays allocated.
TEST(CodecHeap, NewFailsCleanlyWhenMemoryIsLacking)
{
    for (long fail : {1L, 2L}) { // the message, then its arena
        dns_message *m = reinterpret_cast<dns_message *>(0x1);
        int rc;
        long allocated, freed;
        {
            Window w(fail);
            rc = dns_message_new(&m);
            allocated = allocations.load() - 1; // the failed one gave nothing
            freed = frees.load();
        }
        EXPECT_EQ(rc, -1) << "allocation " << fail << " fails";
        EXPECT_EQ(m, nullptr) << "allocation " << fail << " fails";
        EXPECT_EQ(freed, allocated) << "allocation " << fail << " fails";
    }
}
#endif

} // namespace
