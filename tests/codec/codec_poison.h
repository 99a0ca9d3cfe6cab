// With CODEC_FUZZ_POISON set (AddressSanitizer builds), the bytes of buf past
// len are poisoned, so that a read past the datagram is caught even inside buf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dns_message.h"

#if defined(CODEC_FUZZ_POISON)
#include <sanitizer/asan_interface.h>
#define CODEC_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define CODEC_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define CODEC_POISON(p, n) ((void)(p), (void)(n))
#define CODEC_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

// The datagram in msg as the socket layer leaves it after a reset: its bytes
// (at most what buf holds) and len, the rest of buf poisoned.
inline void codec_receive(dns_message *msg, const uint8_t *data, size_t size)
{
    if (size > DNS_MSG_SIZE) size = DNS_MSG_SIZE;
    CODEC_UNPOISON(msg->buf, DNS_MSG_SIZE);
    dns_message_reset(msg);
    if (size) std::memcpy(msg->buf, data, size);
    msg->len = static_cast<int32_t>(size);
    CODEC_POISON(msg->buf + size, DNS_MSG_SIZE - size);
}

// The whole of buf readable again, for the next use of the message.
inline void codec_release(dns_message *msg)
{
    CODEC_UNPOISON(msg->buf, DNS_MSG_SIZE);
}
