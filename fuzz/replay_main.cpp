// SPDX-License-Identifier: MIT
// Runs a fuzz target over files and directories of inputs, for builds
// without libFuzzer: each regular file is one input. Arguments that begin
// with '-' are libFuzzer options and are ignored, so the same command line
// serves both kinds of build.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

void run_file(const std::filesystem::path &path)
{
    // An input of exactly its size, so that a read past its end is reported.
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> input(static_cast<size_t>(std::filesystem::file_size(path)));
    file.read(reinterpret_cast<char *>(input.data()), static_cast<std::streamsize>(input.size()));
    LLVMFuzzerTestOneInput(input.data(), input.size());
}

}  // namespace

int main(int argc, char **argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    size_t runs = 0;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') continue;
        std::filesystem::path path(argv[i]);
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(path)) {
            for (const auto &entry : std::filesystem::directory_iterator(path))
                if (entry.is_regular_file()) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
        } else if (std::filesystem::exists(path)) {
            files.push_back(path);
        } else {
            fprintf(stderr, "%s: no such input: %s\n", argv[0], argv[i]);
            return 1;
        }
        for (const auto &file : files) {
            run_file(file);
            ++runs;
        }
    }
    fprintf(stderr, "%s: %zu inputs ran\n", argv[0], runs);
    return 0;
}
