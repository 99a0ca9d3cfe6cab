// libFuzzer entry: arbitrary datagrams into the DNS decoder.
#include "codec_fuzz_one.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return codec_fuzz_one(data, size);
}
