// libFuzzer entry: arbitrary datagrams through the engine's decoder and the
// plain reference decoder; any difference in a result, a field or the store's
// use is a fault of the fast one.
#include "decoder_diff.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string diff = decoder_diff(data, size);
    if (!diff.empty()) {
        std::fprintf(stderr, "decoders differ: %s\n", diff.c_str());
        std::abort();
    }
    return 0;
}
