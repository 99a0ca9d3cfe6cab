// Device responses built with the engine's own encoder, for tests and
// benchmarks of the engine core.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using bytes = std::vector<uint8_t>;

// PTR answer, SRV and A in the additional section; names written in full.
bytes device_response(const std::string &instance, const char *ip_text);

struct wire_device {
    std::string instance;
    const char *ip;
};
// One answer that carries several devices, each on a host of its own.
bytes devices_response(const std::vector<wire_device> &devices);
