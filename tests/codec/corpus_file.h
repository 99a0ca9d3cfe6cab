// One datagram of the checked-in fuzz corpus, by file name: the real answers
// that tests and benchmarks share. The build passes the corpus directory.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef CODEC_CORPUS_DIR
#error "CODEC_CORPUS_DIR must name tests/fuzz/corpus"
#endif

// Empty when the file is missing, which every caller treats as a failure.
inline std::vector<uint8_t> corpus_file(const std::string &name)
{
    std::ifstream in(std::string(CODEC_CORPUS_DIR) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}
