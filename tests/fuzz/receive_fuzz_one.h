// One arbitrary datagram through the whole receive path after the socket,
// shared by the fuzzer and the corpus replay.
#pragma once

#include <cstddef>
#include <cstdint>

int receive_fuzz_one(const uint8_t *data, size_t size);
