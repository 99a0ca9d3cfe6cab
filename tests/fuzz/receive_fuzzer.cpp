// libFuzzer entry: arbitrary datagrams through decoding and recognition.
#include "receive_fuzz_one.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return receive_fuzz_one(data, size);
}
