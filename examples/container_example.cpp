// SPDX-License-Identifier: MIT
// A container's whole life: create, initialise, give it trajectories, breathe,
// read its DNA text, make and verify a checkpoint, report, destroy.
#include <inttypes.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "container/vector_container.h"
#include "digest/sha256_minimal.h"

// Runs one container through the library in a single function and prints results along the way.
// Breathing comes before the DNA text and the checkpoint because both read the seeds it changes. A
// missing DNA buffer only skips the text, while a checkpoint that is null or does not verify makes
// the exit code 1, after the same cleanup.
int main()
{
    FrameworkContainer *container = container_create("example");
    if (container == nullptr) {
        fprintf(stderr, "example: out of memory\n");
        return 1;
    }
    container_initialize(container);

    constexpr size_t SAMPLES = 96;
    double k[SAMPLES], gamma[SAMPLES], phase[SAMPLES];
    for (size_t j = 0; j < SAMPLES; ++j) {
        double t = static_cast<double>(j) * 0.01;
        k[j] = 0.5 + 0.3 * sin(t * 6.0);
        gamma[j] = 0.1 * exp(-t);
        // t ends at 0.95, so the product stays below 1.85 and fmod returns it unchanged.
        phase[j] = fmod(t * 1.941991119639191, 6.283185307179586);
    }
    context_set_trajectory(&container->context, k, SAMPLES, gamma, SAMPLES, phase, SAMPLES);
    breathing_perform_cycle(&container->context, 10);

    // The container keeps a DNA text for its caller and releases it on destruction.
    char *dna = static_cast<char *>(malloc(22));
    if (dna != nullptr) {
        // The 22 bytes hold 21 letters and the NUL, which the returned length leaves out.
        container->dna_length = dna_encode_state(&container->context, dna, 22);
        container->dna_sequence = dna;
        printf("DNA: %s\n", dna);
    }

    int status = 0;
    Checkpoint *checkpoint = checkpoint_create(&container->context, 1);
    if (checkpoint != nullptr && checkpoint_verify(checkpoint)) {
        // The record is copied by value, so the heap block can still be freed below.
        container->checkpoints[container->checkpoint_count++] = *checkpoint;
        uint8_t digest[32];
        // strlen stops before the NUL, so only the letters are hashed, as for dna_hash.
        sha256_hash(reinterpret_cast<const uint8_t *>(checkpoint->dna), strlen(checkpoint->dna),
                    digest);
        printf("Checkpoint %" PRIu64 " verified (DNA digest %s)\n", checkpoint->sequence_number,
               memcmp(digest, checkpoint->dna_hash, 32) == 0 ? "matches" : "differs");
    } else {
        printf("Checkpoint failed\n");
        status = 1;
    }
    free(checkpoint);

    container_print_stats(container);
    container_destroy(container);
    return status;
}
