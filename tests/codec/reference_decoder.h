// A plain decoder kept beside the engine's: every step as the decoder's rules
// state it, one byte and one check at a time, with the same store, the same
// block alignment and the same limits. The differential test and fuzzer hold
// the engine's fast decoder to its results.
#pragma once

#include "dns_message.h"

#include <cstdint>
#include <vector>

namespace reference
{

// A block of name or TXT bytes that the decode handed out, by its offset in
// the store: the bytes a comparison must find equal.
struct Block {
    uint32_t at;
    uint32_t size;
};

// Decodes header and body of the datagram held in msg (after a reset and a
// receive), as dns_message_dec_header then dns_message_dec_body do; the body's
// result. blocks gets every name and TXT block in order.
int decode(dns_message *msg, std::vector<Block> *blocks);

// Reads the name at pos into the arena's scratch, as dns_name_read does.
int name_read(dns_message *msg);

} // namespace reference
