// SPDX-License-Identifier: MIT
// The parts of the fuzz targets' support that every target links.
#include "fuzz_support.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace fuzz {

void check_failed(const char *condition, const char *file, int line)
{
    fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", condition, file, line);
    abort();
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
