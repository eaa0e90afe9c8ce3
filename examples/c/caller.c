// SPDX-License-Identifier: MIT
/* A C11 caller of the installed library: its version, the digest of "abc",
 * then a container taken through one checkpoint. Exits 0 when every step
 * worked. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "container/vector_container.h"
#include "digest/sha256_minimal.h"
#include "quorvelatrix/version.h"

// Drives the library in a straight line from main, with print_hex turning digest bytes into
// lowercase hex. The container holds the context that the trajectories are set on and the
// checkpoint is made from, so it is destroyed last. A failed checkpoint still goes through the
// same cleanup and only changes the exit code.
static void print_hex(const char *label, const uint8_t *bytes, size_t count)
{
    printf("%s: ", label);
    for (size_t i = 0; i < count; ++i) printf("%02x", bytes[i]);
    printf("\n");
}

int main(void)
{
    printf("Quorvelatrix %s (%d.%d.%d)\n", QUORVELATRIX_VERSION_STRING, QUORVELATRIX_VERSION_MAJOR,
           QUORVELATRIX_VERSION_MINOR, QUORVELATRIX_VERSION_PATCH);

    uint8_t digest[32];
    // The length 3 leaves out the literal's terminating NUL.
    sha256_hash((const uint8_t *)"abc", 3, digest);
    print_hex("SHA-256(abc)", digest, sizeof digest);

    FrameworkContainer *container = container_create("c-caller");
    if (container == NULL) return 1;
    container_initialize(container);

    enum { SAMPLES = 32 };
    double k[SAMPLES], gamma[SAMPLES], phase[SAMPLES];
    for (int j = 0; j < SAMPLES; ++j) {
        k[j] = 0.25 * j;
        gamma[j] = 0.5;
        phase[j] = 0.01 * j;
    }
    context_set_trajectory(&container->context, k, SAMPLES, gamma, SAMPLES, phase, SAMPLES);

    Checkpoint *checkpoint = checkpoint_create(&container->context, 7);
    // The null test comes first, so a checkpoint that could not be allocated counts as failed
    // without being read.
    const bool verified = checkpoint != NULL && checkpoint_verify(checkpoint);
    printf("checkpoint %s\n", verified ? "verified" : "failed");
    free(checkpoint);

    container_destroy(container);
    return verified ? 0 : 1;
}
