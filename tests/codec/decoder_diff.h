// The engine's decoder against the reference decoder on one datagram, shared
// by the differential test and the differential fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Decodes the datagram (at most 1500 bytes are taken, as the socket layer
// delivers) with both decoders, each into its own message, and compares the
// body's result, the read position, the store's use and the header; after a
// success also every question and record field, where every array, entry and
// block lies in the store, and the bytes of every name and TXT block. Empty
// when all is equal, else the first difference. result, when given, gets the
// reference's body result.
std::string decoder_diff(const uint8_t *data, size_t size, int *result = nullptr);

// dns_name_read of both decoders from offset start of the datagram: result,
// read position, length and text. Empty when equal, else the difference.
std::string name_read_diff(const uint8_t *data, size_t size, int32_t start);
