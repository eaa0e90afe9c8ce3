// SPDX-License-Identifier: MIT
// Glyph synthesis and container_initialize.
#include <math.h>

#include "container_internal.h"
#include "detmath/det_math.h"

namespace {

using namespace container_detail;

// Derives a one-byte glyph and a short letter code from an index and a time stamp, and uses them
// to bring a container into its active state. Time and index become a phase, theta and modulation;
// these feed four harmonics, whose sums choose the byte. The steps run in that order because each
// reads fields the previous one stored in the same record.
constexpr double TIME_SCALE = 3.8832220774509327e-10;
constexpr double INDEX_SCALE = 0.00047411892569316187;  // 1.941991119639191 / 4096
constexpr double MODULATION_SCALE = 0.002918882791223022;
constexpr double HARMONIC_WEIGHTS[4] = {1.0, 0.25, 0.1111111111111111, 0.0625};
constexpr double INV_TWO_PI = 0.15915494309189535;
constexpr double QUARTER_TURNS[3] = {1.5707963267948966, 3.141592653589793, 4.71238898038469};

// The bounds are strict: exactly 0.5 gives G, 0.0 gives A and -0.5 gives C.
char letter_of_wave(double s)
{
    if (s > 0.5) return 'T';
    if (s > 0.0) return 'G';
    if (s > -0.5) return 'A';
    return 'C';
}

const char *state_text(uint32_t state)
{
    if (state == 0) return "NEGATIVE";
    if (state == 1) return "NEUTRAL";
    return "POSITIVE";
}

}  // namespace

namespace container_detail {

int container_initialize_to(FILE *out, FrameworkContainer *c)
{
    breathing_initialize_seeds(&c->context);
    // The glyph depends on the creation time, so created must be set before this call. Index 0
    // makes the modulation zero.
    c->glyph_state = glyph_generate(&c->context, 0, static_cast<uint64_t>(c->created));
    c->initialized = true;
    c->active = true;
    fprintf(out, "[FrameworkContainer] Initialized: %.*s\n", static_cast<int>(sizeof c->name),
            c->name);
    // The glyph is one raw byte and may be NUL, so it cannot travel through %s.
    fputs("[FrameworkContainer] Glyph: ", out);
    fputc(static_cast<unsigned char>(c->glyph_state.glyph), out);
    fprintf(out, " | DNA: %.*s | State: %s\n", static_cast<int>(sizeof c->glyph_state.dna),
            c->glyph_state.dna, state_text(c->glyph_state.ternary_state));
    fflush(out);
    return 1;
}

}  // namespace container_detail

extern "C" {

GlyphState glyph_generate(const VectorContext *, uint32_t index, uint64_t timestamp)
{
    GlyphState g = {};
    double t = static_cast<double>(timestamp);
    double n = static_cast<double>(index);
    double c = t * TIME_SCALE + n * INDEX_SCALE;
    g.phase = fmod(c, TWO_PI);
    g.theta = fmod(c + g.phase, TWO_PI);
    g.modulation = n * MODULATION_SCALE * det_cos(g.phase);
    g.timestamp = timestamp;
    g.ternary_state = dna_classify_ternary(timestamp, n);
    glyph_compute_interference(&g);
    g.glyph = glyph_project_to_unicode(&g);
    g.dna[0] = dna_map_state(g.ternary_state);
    // Quarter turns make these the signs and sizes of cos, -sin and -cos of the phase: phase 1
    // gives 0.54, -0.84 and -0.54, hence TCC.
    for (int i = 0; i < 3; ++i) g.dna[i + 1] = letter_of_wave(det_sin(g.phase + QUARTER_TURNS[i]));
    g.dna[4] = '\0';
    return g;
}

void glyph_compute_interference(GlyphState *g)
{
    for (int i = 0; i < 4; ++i) {
        double n = i + 1;
        // The factor in brackets stays between about 0.382 and 1.618, so the amplitude is positive
        // and cannot flip a harmonic's direction.
        double a = (1.0 + PHI_FRACTION * det_sin(n * g->phase)) * HARMONIC_WEIGHTS[i];
        double s = det_sin(n * g->modulation + g->phase);
        double k = det_cos(n * g->theta * PHI);
        double sn;
        double cs;
        det_sincos(n * g->theta, &sn, &cs);
        // Real and imaginary parts of the complex product (cs + i sn)(k + i s), scaled by a.
        g->harmonic_re[i] = a * (cs * k - sn * s);
        g->harmonic_im[i] = a * (sn * k + cs * s);
        g->harmonic_arg[i] = det_atan2(g->harmonic_im[i], g->harmonic_re[i]);
    }
}

char glyph_project_to_unicode(const GlyphState *g)
{
    double r = 0.0;
    double im = 0.0;
    double arg = 0.0;
    for (int i = 0; i < 4; ++i) {
        r += g->harmonic_re[i];
        im += g->harmonic_im[i];
        arg += g->harmonic_arg[i];
    }
    double m = sqrt(r * r + im * im);
    // fmod keeps the sign of its argument, so u can lie anywhere in (-1, 1).
    double u = fmod(arg * INV_TWO_PI + 0.3 * m + 0.1 * det_sin(g->phase), 1.0);
    double w = fmod(m + 0.1 * det_cos(g->phase), 1.0);
    // A record filled with non-finite values would make u NaN, whose conversion
    // to an integer is undefined; such a record projects as u = 0.
    if (isnan(u)) u = 0.0;
    // w picks the byte range and u the place in it: w = 0.2 with u = 0.5 gives 33 + 46 = 79. A
    // negative u can go below zero, as u = -0.5 gives -13, which the mask turns into 243.
    int value;
    if (w < 0.3)
        value = 33 + static_cast<int>(u * 93.0);
    else if (w < 0.6)
        value = 161 + static_cast<int>(u * 94.0);
    else
        value = static_cast<int>(u * 255.0);
    return static_cast<char>(static_cast<unsigned char>(value & 0xFF));
}

int container_initialize(FrameworkContainer *container)
{
    return container_initialize_to(stdout, container);
}

}  // extern "C"
