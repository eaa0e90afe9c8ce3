// SPDX-License-Identifier: MIT
// The floating-point unit's control word: flush-to-zero and
// denormals-are-zero, and saving and restoring the whole mode.
#include "platform/fp_mode.h"

#include <bit>

#if defined(__x86_64__)
#include <pmmintrin.h>  // _MM_DENORMALS_ZERO_ON; the MXCSR bit itself predates SSE3
#elif !defined(__aarch64__) && !defined(__powerpc64__) && !defined(__s390x__)
#error "fp_mode.cpp knows the control registers of x86-64, aarch64, ppc64le and s390x only"
#endif

namespace {

#if defined(__powerpc64__)
// The FPSCR, read and written whole. Its NI bit (non-IEEE mode) is no
// flush-to-zero: what it does to subnormals is left to the implementation.
uint64_t read_fpscr()
{
    return std::bit_cast<uint64_t>(__builtin_mffs());
}

void write_fpscr(uint64_t fpscr)
{
    __builtin_mtfsf(0xff, std::bit_cast<double>(fpscr));
}
#elif defined(__s390x__)
// The floating-point control register: masks, flags and rounding modes;
// z/Architecture has no flush-to-zero mode for binary floating point.
uint64_t read_fpc()
{
    return __builtin_s390_efpc();
}

void write_fpc(uint64_t fpc)
{
    __builtin_s390_sfpc(static_cast<unsigned>(fpc));
}
#endif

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
#elif defined(__aarch64__)
    return FpMode{read_fpcr()};
#elif defined(__powerpc64__)
    return FpMode{read_fpscr()};
#else
    return FpMode{read_fpc()};
#endif
}

void fp_mode_restore(FpMode mode)
{
#if defined(__x86_64__)
    _mm_setcsr(static_cast<unsigned>(mode.control));
#elif defined(__aarch64__)
    write_fpcr(mode.control);
#elif defined(__powerpc64__)
    write_fpscr(mode.control);
#else
    write_fpc(mode.control);
#endif
}

void fp_enable_flush_to_zero()
{
#if defined(__x86_64__)
    _mm_setcsr(_mm_getcsr() | _MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON);
#elif defined(__aarch64__)
    write_fpcr(read_fpcr() | FPCR_FZ);
#endif
    // ppc64le and s390x: nothing to switch on; the doubles that reach the
    // state are flushed in software (det_flush_subnormal) where a subnormal
    // could arise.
}

bool fp_flush_to_zero_in_force()
{
#if defined(__x86_64__)
    constexpr unsigned both = _MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON;
    return (_mm_getcsr() & both) == both;
#elif defined(__aarch64__)
    return (read_fpcr() & FPCR_FZ) != 0;
#else
    return false;
#endif
}

bool fp_has_flush_to_zero()
{
#if defined(__x86_64__) || defined(__aarch64__)
    return true;
#else
    return false;
#endif
}
