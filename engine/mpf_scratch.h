// A GMP float owned by a scope (or by a thread, for scratch numbers that are
// reused from one call to the next instead of being allocated every tick).
#pragma once

#include <gmp.h>

struct ScopedMpf {
    mpf_t v;
    explicit ScopedMpf(mp_bitcnt_t bits) { mpf_init2(v, bits); }
    ~ScopedMpf() { mpf_clear(v); }
    ScopedMpf(const ScopedMpf &) = delete;
    ScopedMpf &operator=(const ScopedMpf &) = delete;
    operator mpf_ptr() { return v; }
};
