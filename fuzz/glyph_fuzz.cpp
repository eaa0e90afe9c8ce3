// SPDX-License-Identifier: MIT
// Glyphs of any index and time stamp, and the interference and projection of
// glyph records of any bit pattern; the golden-ratio modulation of any pair.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "container/vector_container.h"
#include "detmath/det_math.h"
#include "fuzz_support.h"

namespace {

constexpr double PI = 3.141592653589793;

void check_generated(const GlyphState &g, uint32_t index, uint64_t timestamp)
{
    FUZZ_CHECK(g.timestamp == timestamp);
    FUZZ_CHECK(g.ternary_state == dna_classify_ternary(timestamp, static_cast<double>(index)));
    FUZZ_CHECK(g.ternary_state < 3 && g.dna[0] == "AGT"[g.ternary_state]);
    for (int i = 1; i < 4; ++i) FUZZ_CHECK(fuzz::is_letter(g.dna[i], "AGTC"));
    FUZZ_CHECK(g.dna[4] == '\0');
    FUZZ_CHECK(g.phase >= 0.0 && g.phase < TWO_PI && g.theta >= 0.0 && g.theta < TWO_PI);
    for (double arg : g.harmonic_arg) FUZZ_CHECK(arg >= -PI && arg <= PI);

    // The stored harmonics and byte are what the public steps make of the angles.
    GlyphState again = g;
    memset(again.harmonic_re, 0, sizeof again.harmonic_re);
    memset(again.harmonic_im, 0, sizeof again.harmonic_im);
    memset(again.harmonic_arg, 0, sizeof again.harmonic_arg);
    glyph_compute_interference(&again);
    FUZZ_CHECK(fuzz::same_glyph(again, g));
    FUZZ_CHECK(glyph_project_to_unicode(&g) == g.glyph);
}

}  // namespace

// Input: index, time stamp, a pair for phi_modulate, then a glyph record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const uint32_t index = in.take<uint32_t>();
    const uint64_t timestamp = in.take<uint64_t>();
    const double a = in.take<double>();
    const double b = in.take<double>();

    // The context is not read: a blank one and one of any bytes give the same glyph.
    VectorContext blank = {};
    VectorContext noisy;
    memset(&noisy, 0x5A, sizeof noisy);
    const GlyphState g = glyph_generate(&blank, index, timestamp);
    const GlyphState h = glyph_generate(&noisy, index, timestamp);
    check_generated(g, index, timestamp);
    FUZZ_CHECK(fuzz::same_glyph(g, h));

    const double m = phi_modulate(a, b);
    FUZZ_CHECK(isnan(m) || (m > -1.0 && m < 1.0));

    // Any record: the projection is a byte whatever the fields hold, before
    // and after the harmonics are recomputed from its angles.
    GlyphState any;
    in.bytes(&any, sizeof any);
    (void)glyph_project_to_unicode(&any);
    glyph_compute_interference(&any);
    for (double arg : any.harmonic_arg) FUZZ_CHECK(isnan(arg) || (arg >= -PI && arg <= PI));
    (void)glyph_project_to_unicode(&any);
    return 0;
}
