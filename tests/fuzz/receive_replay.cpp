// Replays every file of the receive-path corpus (seeds and inputs that once crashed)
// through the same function as the fuzzer, as an ordinary test.
#include "receive_fuzz_one.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Arguments are directories, whose regular files are taken without descending, or single files. It
// returns 2 when no input is found or one cannot be read, and 0 after every input ran.
int main(int argc, char **argv)
{
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        fs::path p(argv[i]);
        if (fs::is_directory(p)) {
            for (const auto &e : fs::directory_iterator(p))
                if (e.is_regular_file()) files.push_back(e.path());
        } else {
            files.push_back(p);
        }
    }
    // The sort fixes the replay order, which matters because receive_fuzz_one keeps its message
    // and the device list from one input to the next.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s <corpus dir or files>: no inputs found\n", argv[0]);
        return 2;
    }
    for (const auto &f : files) {
        std::ifstream in(f, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", f.string().c_str());
            return 2;
        }
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        std::printf("%s (%zu bytes)\n", f.filename().string().c_str(), bytes.size());
        // The name is flushed before the run, so if an input aborts, the last printed line names
        // it.
        std::fflush(stdout);
        receive_fuzz_one(bytes.data(), bytes.size());
    }
    std::printf("%zu inputs replayed\n", files.size());
    return 0;
}
