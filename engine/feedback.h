// The stages of the hybrid feedback, exposed for their tests.
#pragma once

#include "engine/engine.h"

#include <cstdint>

inline constexpr int FEEDBACK_MIX_BYTES = 16 * NUM_DIMENSIONS;

// XORs the first (at most 8) characters of the 50-digit decimal text of each
// dimension's real part into bytes 16i.. of mix, and of its imaginary part
// into bytes 16i+8.. Bytes beyond a text's end keep their value.
void feedback_text_mix(const AnalogState *state, uint8_t mix[FEEDBACK_MIX_BYTES]);

// H = -sum p log2 p over the non-zero bytes, p = byte / 255.
double feedback_entropy(const uint8_t digest[32]);

// The damping factor a with the 64 significant bits of 80-bit extended
// arithmetic, held exactly as hi + lo, hi being a rounded to double.
struct FeedbackDamping {
    double hi;
    double lo;
};

// a = 1 - 0.0002 x with x = ln(1 + 2H) * strength clamped to [0, 100]
// (0 when it is not a number); a lies in [0.98, 1]. Every step is rounded
// to 64 bits.
FeedbackDamping feedback_damping(double entropy, double strength);

// phase * a rounded to 64 bits, then to double, as an extended product
// stored into a double.
double feedback_damp_phase(double phase, FeedbackDamping a);
