// SPDX-License-Identifier: MIT
// vector_container: the framework-native container, its trajectories, breathing
// seeds, glyph, DNA text and checkpoints. A C interface; in C++ it needs
// C++17. Manual pages: container_create(3), context_set_trajectory(3),
// breathing_perform_cycle(3), glyph_generate(3), dna_encode_state(3),
// checkpoint_create(3).
//
// Threads: calls on different containers and contexts may run at the same
// time and give the values one thread gives; one container or context must
// not be used by two threads at once. Nothing here reads the process's
// locale or touches its rand: printed and hashed numbers always have a
// decimal point.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif
// The shared objects export what is declared here, and nothing else.
#pragma GCC visibility push(default)

// One complex coefficient: real part, then imaginary part.
typedef struct ComplexCoefficient {
    double real;
    double imag;
} ComplexCoefficient;

// One sampled trajectory: the context's own copy of the samples and their statistics.
typedef struct ContinuousFunction {
    double *samples;  // owned; null when there are no samples
    size_t count;
    double mean;
    double variance;      // population variance
    double phi_fraction;  // fmod(sum * phi, 1.0), sign of the sum
    uint32_t ternary_class;
} ContinuousFunction;

// Twelve coefficients at golden-ratio frequencies.
typedef struct FourierEncoding {
    ComplexCoefficient coefficients[12];
    double real[12];
    double imag[12];
    double dc;
    double max_magnitude;
    double phase;
} FourierEncoding;

// Eight orthonormal DCT-II coefficients.
typedef struct DctEncoding {
    double coefficients[8];
    double dc;
    double max_abs;
} DctEncoding;

typedef struct BreathingSeed {
    double vector[64];
    uint64_t id;
    double fitness;
    double amplitude;
    double phase;
} BreathingSeed;

typedef struct GlyphState {
    char glyph;  // any byte value, NUL included
    char dna[5];
    uint32_t ternary_state;  // a TernaryState
    double phase;
    double theta;
    double modulation;
    uint64_t timestamp;
    double harmonic_re[4];
    double harmonic_im[4];
    double harmonic_arg[4];
} GlyphState;

typedef enum TernaryState {
    TERNARY_NEGATIVE = 0,  // letter 'A'
    TERNARY_NEUTRAL = 1,   // letter 'G'
    TERNARY_POSITIVE = 2,  // letter 'T'
} TernaryState;

// A self-contained snapshot of a context; holds no pointers, copy it by value.
typedef struct Checkpoint {
    uint64_t sequence_number;
    uint64_t timestamp;
    uint8_t hash[32];  // SHA-256 of "%lu:%lu:%s" (sequence_number, timestamp, dna)
    char dna[256];     // 21 letters and a NUL
    uint8_t coefficient_hash[32];
    uint8_t dna_hash[32];
    uint8_t combined_hash[32];  // SHA-256 of coefficient_hash followed by dna_hash
    double seed_fitness[8];
} Checkpoint;

typedef struct VectorContext {
    uint64_t context_id;  // the container's id
    ContinuousFunction k_function;
    ContinuousFunction gamma_function;
    ContinuousFunction phase_function;
    FourierEncoding k_fourier;
    FourierEncoding gamma_fourier;
    FourierEncoding phase_fourier;
    DctEncoding k_dct;
    DctEncoding gamma_dct;
    DctEncoding phase_dct;
    BreathingSeed seeds[8];  // best first after a breathing cycle
    uint32_t breathing_iterations;
} VectorContext;

typedef struct FrameworkContainer {
    char name[256];  // at most 255 bytes, always NUL-terminated
    uint64_t id;
    time_t created;
    VectorContext context;
    GlyphState glyph_state;
    Checkpoint *checkpoints;  // owned, room for checkpoint_capacity records
    uint32_t checkpoint_count;
    uint32_t checkpoint_capacity;
    char *dna_sequence;  // owned once the caller stores a heap text here
    size_t dna_length;
    uint64_t transforms;
    uint64_t vector_ops;
    uint64_t bytes_encoded;
    uint64_t bytes_decoded;
    double compression_ratio;
    bool initialized;
    bool active;
} FrameworkContainer;

// ---- Lifecycle and golden-ratio functions ----

// A new zero-filled container named after the first 255 bytes of name, with
// room for 100 checkpoints; prints two lines. name must not be null.
// Returns null, printing nothing, when memory runs out. Release it with
// container_destroy. Its id is phi_hash of the whole name: 0 for almost
// every name (see phi_hash).
FrameworkContainer *container_create(const char *name);

// Releases the sample copies, the checkpoint array, the DNA text and the
// container itself and prints one line. A null container is ignored.
void container_destroy(FrameworkContainer *container);

// Prints the nineteen-line statistics report.
void container_print_stats(const FrameworkContainer *container);

// Golden-ratio hash of length bytes; 0 for no bytes. Each step rounds
// (h * phi + byte) * 0xDEADBEEFCAFEBABE to a double and converts it as
// x86-64 does, which gives 0 from 2^64 up: so the hash is 0 for almost every
// input, every text of printable characters included ("a", "hello"), and
// non-zero only when the last byte is 0x01 and the bytes before it hash to 0.
// Kept so that ids and checkpoints match other builds; it does not tell
// containers apart.
uint64_t phi_hash(const uint8_t *data, size_t length);

// fmod(a * phi + b * (phi - 1), 1.0): in (-1, 1), with the sign of the sum.
double phi_modulate(double a, double b);

// ---- Trajectories ----

// Stores copies of the three trajectories (releasing earlier copies), their
// statistics, 12 Fourier and 8 DCT coefficients each; prints three lines.
// The caller keeps its arrays, which may be the context's own samples.
// Returns 1; returns 0 when a copy cannot be allocated or a count exceeds
// SIZE_MAX / sizeof(double) (checked before any array is read), and then
// prints nothing and leaves the context exactly as it was.
int context_set_trajectory(VectorContext *ctx, const double *k, size_t k_count, const double *gamma,
                           size_t gamma_count, const double *phase, size_t phase_count);

// ---- Breathing seeds ----

// Resets the eight seeds to their fixed initial values. The values are drawn
// as glibc's srand/rand would draw them, from a state of the call's own: the
// process's rand is left alone.
void breathing_initialize_seeds(VectorContext *ctx);

// 1 / (distance between seed->vector and target[0..64) + 1e-12).
double breathing_compute_fitness(const BreathingSeed *seed, const double *target);

// Runs cycles breathing cycles (none when cycles <= 0) towards the target
// built from the Fourier coefficients; the noise, seeded from each seed's id
// and the current second, comes from a state of the call's own, as above.
void breathing_perform_cycle(VectorContext *ctx, int32_t cycles);

// ---- Glyph ----

// The glyph of an index and a time stamp; ctx is not read.
GlyphState glyph_generate(const VectorContext *ctx, uint32_t index, uint64_t timestamp);

// Fills the four harmonics from phase, theta and modulation.
void glyph_compute_interference(GlyphState *glyph);

// Projects phase and the harmonics onto one byte.
char glyph_project_to_unicode(const GlyphState *glyph);

// Initialises the seeds, makes the glyph for the creation time, marks the
// container initialised and active and prints two lines. Returns 1.
int container_initialize(FrameworkContainer *container);

// ---- DNA text ----

// Ternary class of fmod(x * phi + a * (phi - 1), 3.0), x * phi and the sum
// formed as one fused multiply-add; 0 for negative or NaN.
uint32_t dna_classify_ternary(uint64_t a, double x);

// 'A', 'G', 'T' for 0, 1, 2; 'C' for anything else.
char dna_map_state(uint32_t state);

// Writes the 21-letter DNA text of ctx, cut to capacity - 1 letters, and a
// NUL; returns the number of letters. Capacity 0 leaves buffer untouched.
size_t dna_encode_state(const VectorContext *ctx, char *buffer, size_t capacity);

// ---- Checkpoints ----

// A new checkpoint of ctx, owned by the caller (release with free); null
// when memory runs out. The coefficients are hashed as printf's "%.6f"
// writes them in the C locale, whatever locale the caller has set.
Checkpoint *checkpoint_create(const VectorContext *ctx, uint64_t sequence_number);

// True when combined_hash is the digest of coefficient_hash and dna_hash.
bool checkpoint_verify(const Checkpoint *checkpoint);

#pragma GCC visibility pop
#ifdef __cplusplus
}  // extern "C"

#include <type_traits>

static_assert(sizeof(time_t) == 8, "time_t is signed 64-bit seconds");
static_assert(sizeof(ComplexCoefficient) == 16);
static_assert(sizeof(FourierEncoding) == 12 * 16 + 2 * 12 * 8 + 3 * 8);
static_assert(sizeof(DctEncoding) == 10 * 8);
static_assert(sizeof(BreathingSeed) == 64 * 8 + 4 * 8);
static_assert(sizeof(GlyphState) == 144);
// Exactly its fields, no padding and no pointers: a checkpoint is plain bytes.
static_assert(sizeof(Checkpoint) == 8 + 8 + 32 + 256 + 3 * 32 + 8 * 8);
static_assert(std::is_trivially_copyable_v<Checkpoint> && std::is_standard_layout_v<Checkpoint>);
static_assert(std::is_trivially_copyable_v<FrameworkContainer>);
static_assert(sizeof(bool) == 1);
#endif
