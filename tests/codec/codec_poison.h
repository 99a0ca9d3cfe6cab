// With CODEC_FUZZ_POISON set (AddressSanitizer builds), the bytes of buf past
// len are poisoned, so that a read past the datagram is caught even inside buf.
#pragma once

#if defined(CODEC_FUZZ_POISON)
#include <sanitizer/asan_interface.h>
#define CODEC_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define CODEC_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define CODEC_POISON(p, n) ((void)(p), (void)(n))
#define CODEC_UNPOISON(p, n) ((void)(p), (void)(n))
#endif
