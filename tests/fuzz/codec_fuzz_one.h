// One arbitrary datagram through the decoder, shared by the fuzzer and the
// corpus replay.
#pragma once

#include <cstddef>
#include <cstdint>

int codec_fuzz_one(const uint8_t *data, size_t size);
