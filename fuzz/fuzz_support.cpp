// SPDX-License-Identifier: MIT
// The parts of the fuzz targets' support that every target links.
#include "fuzz_support.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "container_internal.h"

namespace fuzz {

namespace {

uint64_t g_fail_mask = 0;
std::vector<bool> g_outcomes;

void *failing_calloc(size_t count, size_t size)
{
    size_t number = g_outcomes.size();
    bool fail = number < 64 && ((g_fail_mask >> number) & 1u) != 0;
    void *block = fail ? nullptr : calloc(count, size);
    g_outcomes.push_back(block != nullptr);
    return block;
}

}  // namespace

void check_failed(const char *condition, const char *file, int line)
{
    fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", condition, file, line);
    abort();
}

FailingAllocator::FailingAllocator(uint64_t fail_mask)
{
    g_fail_mask = fail_mask;
    g_outcomes.clear();
    container_detail::g_container_calloc = failing_calloc;
}

FailingAllocator::~FailingAllocator()
{
    container_detail::g_container_calloc = calloc;
    g_outcomes.clear();
    g_outcomes.shrink_to_fit();
}

const std::vector<bool> &FailingAllocator::outcomes() const
{
    return g_outcomes;
}

Digest openssl_sha256(const void *data, size_t length)
{
    Digest d;
    SHA256(static_cast<const unsigned char *>(data), length, d.data());
    return d;
}

}  // namespace fuzz

// The library reports on standard output; thousands of reports a second would
// only slow the search, so they go to /dev/null. libFuzzer writes to stderr.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        fflush(stdout);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    return 0;
}
