// SPDX-License-Identifier: MIT
// Trajectory coefficients, glyphs, seeds, DNA text and checkpoint digests of
// a fixed set of inputs against tests/data/container_values.txt, a
// REGRESSION PIN: recorded after the trajectory tests (against MPFR), the
// glyph tests (known values), the breathing and DNA tests and the
// checkpoint tests (against OpenSSL) had shown these operations right.
// Compared on every target the suite runs on, so x86-64 on any CPU and with
// any compiler, and aarch64, give the same bits. Doubles are written as
// hexadecimal floats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container_test_support.h"
#include "support/text_difference.h"

namespace {

using container_test::capture;
using namespace container_detail;

void put(std::string &text, const char *name, const double *x, int n)
{
    char buffer[64];
    text += name;
    for (int k = 0; k < n; ++k) {
        std::snprintf(buffer, sizeof buffer, " %a", x[k]);
        text += buffer;
    }
    text += "\n";
}

void put_hex(std::string &text, const char *name, const uint8_t *bytes, int n)
{
    char buffer[4];
    text += name;
    text += " ";
    for (int k = 0; k < n; ++k) {
        std::snprintf(buffer, sizeof buffer, "%02x", bytes[k]);
        text += buffer;
    }
    text += "\n";
}

void put_fourier(std::string &text, const char *name, const FourierEncoding &f)
{
    const std::string n(name);
    put(text, (n + ".real").c_str(), f.real, 12);
    put(text, (n + ".imag").c_str(), f.imag, 12);
    put(text, (n + ".max_magnitude .phase").c_str(), &f.max_magnitude, 2);
}

void put_glyph(std::string &text, const GlyphState &g)
{
    put(text, "  phase theta modulation", &g.phase, 3);
    put(text, "  harmonic_re", g.harmonic_re, 4);
    put(text, "  harmonic_im", g.harmonic_im, 4);
    put(text, "  harmonic_arg", g.harmonic_arg, 4);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "  glyph %u dna %.4s state %u\n",
                  static_cast<unsigned>(static_cast<unsigned char>(g.glyph)), g.dna,
                  g.ternary_state);
    text += buffer;
}

// Trajectories of 96 and 1000 samples from rational sequences (no
// elementary function in the inputs), with breathing cycles, the DNA text
// and a checkpoint, and glyphs of several indices and times.
std::string container_values()
{
    std::string text;
    container_test::FixedClock clock(1700000000);
    for (const size_t n : {size_t{96}, size_t{1000}}) {
        std::vector<double> k(n), gamma(n), phase(n);
        for (size_t j = 0; j < n; ++j) {
            k[j] = 0.5 + static_cast<double>(j * 37 % 101) / 303.0;
            gamma[j] = 0.1 / (1.0 + static_cast<double>(j) / 50.0);
            phase[j] = static_cast<double>(j * j % 628) / 100.0;
        }
        container_test::SilentContainer holder("pin");
        VectorContext &ctx = holder.c->context;
        capture([&](FILE *out) {
            container_initialize_to(out, holder.c);
            context_set_trajectory_to(out, &ctx, k.data(), n, gamma.data(), n, phase.data(), n);
        });
        text += "trajectories of " + std::to_string(n) + " samples\n";
        put_fourier(text, "k_fourier", ctx.k_fourier);
        put_fourier(text, "gamma_fourier", ctx.gamma_fourier);
        put_fourier(text, "phase_fourier", ctx.phase_fourier);
        put(text, "k_dct", ctx.k_dct.coefficients, 8);
        put(text, "gamma_dct", ctx.gamma_dct.coefficients, 8);
        put(text, "phase_dct", ctx.phase_dct.coefficients, 8);
        text += "container glyph\n";
        put_glyph(text, holder.c->glyph_state);

        breathing_perform_cycle(&ctx, 3);
        double fitness[8];
        for (int s = 0; s < 8; ++s) fitness[s] = ctx.seeds[s].fitness;
        put(text, "fitness after 3 cycles", fitness, 8);
        char dna[64];
        dna_encode_state(&ctx, dna, sizeof dna);
        text += std::string("dna ") + dna + "\n";

        Checkpoint *cp = checkpoint_create(&ctx, 7);
        put_hex(text, "checkpoint hash", cp->hash, 32);
        put_hex(text, "checkpoint coefficient_hash", cp->coefficient_hash, 32);
        put_hex(text, "checkpoint dna_hash", cp->dna_hash, 32);
        put_hex(text, "checkpoint combined_hash", cp->combined_hash, 32);
        free(cp);
    }
    for (const uint32_t index : {0u, 1u, 7u, 4095u}) {
        for (const uint64_t time : {uint64_t{0}, uint64_t{1700000000}, uint64_t{1234567890123}}) {
            text += "glyph " + std::to_string(index) + " at " + std::to_string(time) + "\n";
            put_glyph(text, glyph_generate(nullptr, index, time));
        }
    }
    return text;
}

TEST(ContainerValuesPinTest, SameBitsAsPinned)
{
    const std::string pinned = read_text_file(QUORVELATRIX_TEST_DATA_DIR "/container_values.txt");
    ASSERT_FALSE(pinned.empty()) << "cannot read the pinned values";
    const std::string got = container_values();
    EXPECT_TRUE(got == pinned) << first_line_difference(got, pinned);
}

}  // namespace
