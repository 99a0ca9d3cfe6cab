// Creation, reset and release of a DNS message and its store.
#include "dns_message.h"

#include <cstdlib>
#include <cstring>

int dns_message_new(dns_message **out)
{
    if (!out) return -1;
    *out = nullptr;

    // malloc keeps both blocks aligned for any type, as the arena's alignas asks.
    auto *msg = static_cast<dns_message *>(std::malloc(sizeof(dns_message)));
    if (!msg) return -1;
    std::memset(msg, 0, sizeof *msg);

    auto *arena = static_cast<dns_arena *>(std::malloc(sizeof(dns_arena)));
    if (!arena) {
        std::free(msg);
        return -1;
    }
    // The name scratch is written before it is read; name_len is set by every reset.
    std::memset(arena->data, 0, sizeof arena->data);
    arena->used = 0;
    msg->arena = arena;

    *out = msg;
    return 0;
}

void dns_message_free(dns_message *msg)
{
    if (!msg) return;
    std::free(msg->arena);
    std::free(msg);
}

void dns_message_reset(dns_message *msg)
{
    if (!msg) return;
    std::memset(msg->buf, 0, sizeof msg->buf);
    msg->pos = 0;
    msg->len = 0;
    msg->id = 0;
    msg->qr = 0;
    msg->aa = 0;
    msg->qdcount = 0;
    msg->ancount = 0;
    msg->nscount = 0;
    msg->arcount = 0;
    // The section pointers stay: stale, but nothing reads them while the counts are 0.
    if (msg->arena) {
        msg->arena->used = 0;
        msg->arena->name_len = 0;
    }
}
