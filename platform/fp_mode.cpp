// SPDX-License-Identifier: MIT
// The floating-point unit's control word: flush-to-zero and
// denormals-are-zero, and saving and restoring the whole mode.
#include "platform/fp_mode.h"

#if defined(__x86_64__)
#include <pmmintrin.h>  // _MM_DENORMALS_ZERO_ON; the MXCSR bit itself predates SSE3
#elif !defined(__aarch64__)
#error "fp_mode.cpp knows the control registers of x86-64 and aarch64 only"
#endif

namespace {

#if defined(__aarch64__)
// FPCR.FZ: subnormal inputs and results of double and single operations are
// flushed to zero.
constexpr uint64_t FPCR_FZ = uint64_t{1} << 24;

uint64_t read_fpcr()
{
    uint64_t fpcr;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    return fpcr;
}

void write_fpcr(uint64_t fpcr)
{
    __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
}
#endif

}  // namespace

FpMode fp_mode_save()
{
#if defined(__x86_64__)
    return FpMode{_mm_getcsr()};
#else
    return FpMode{read_fpcr()};
#endif
}

void fp_mode_restore(FpMode mode)
{
#if defined(__x86_64__)
    _mm_setcsr(static_cast<unsigned>(mode.control));
#else
    write_fpcr(mode.control);
#endif
}

void fp_enable_flush_to_zero()
{
#if defined(__x86_64__)
    _mm_setcsr(_mm_getcsr() | _MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON);
#else
    write_fpcr(read_fpcr() | FPCR_FZ);
#endif
}
