// mpf_add of two numbers of the same sign keeps the top r->_mp_prec limbs of
// the operand with the larger exponent and, of the other, only the limbs
// within those same limb positions; it adds what it kept exactly, a carry
// out of the top limb making the result one limb longer.
//
// Of opposite signs, mpf_add subtracts (mpf_sub), keeping one limb more:
// r->_mp_prec + 1 limbs of the operand with the larger exponent u and the
// other's limbs within those positions. It drops the zero limbs at the low
// end of what it kept, subtracts exactly and drops zero limbs at the top of
// the difference. That is all it does unless the operands nearly cancel,
// where it first skips the leading limbs that cancel and keeps limbs from
// there on: when the top limbs are equal, or u's exceeds v's by one (same
// exponent), or u's top limbs are 1, 0 over v's all-ones limb (exponents one
// apart). Those cases, and every other shape, go to mpf_add itself.
#include "engine/mpf_add_fast.h"

#include "engine/gmp_limbs.h"
#include "engine/fast_paths.h"

#include <cstdlib>
#include <utility>

namespace {

constexpr mp_size_t MAX_PREC = 5;

// Every shape: the kept limbs of both summed position by position.
[[gnu::noinline]] void add_general(mpf_ptr r, mpf_srcptr u, mpf_srcptr v)
{
    const mp_size_t prec = r->_mp_prec;
    if (u->_mp_size == 0 || v->_mp_size == 0 || (u->_mp_size ^ v->_mp_size) < 0 || prec > MAX_PREC) {
        mpf_add(r, u, v);
        return;
    }
    if (u->_mp_exp < v->_mp_exp) std::swap(u, v);
    const bool negative = u->_mp_size < 0;
    mp_size_t usize = std::abs(u->_mp_size);
    mp_size_t vsize = std::abs(v->_mp_size);
    const mp_limb_t *up = u->_mp_d;
    const mp_limb_t *vp = v->_mp_d;
    mp_exp_t exp = u->_mp_exp;
    const mp_size_t ediff = u->_mp_exp - v->_mp_exp;
    if (usize > prec) {
        up += usize - prec;
        usize = prec;
    }

    mp_limb_t sum[MAX_PREC + 1];
    mp_size_t size;
    if (ediff >= prec) {
        // v lies wholly below the kept positions.
        for (mp_size_t k = 0; k < usize; ++k) sum[k] = up[k];
        size = usize;
    } else {
        if (vsize + ediff > prec) {
            vp += vsize + ediff - prec;
            vsize = prec - ediff;
        }
        size = usize > vsize + ediff ? usize : vsize + ediff;
        const mp_size_t ulow = size - usize;
        const mp_size_t vlow = size - ediff - vsize;
        mp_limb_t carry = 0;
        for (mp_size_t k = 0; k < size; ++k) {
            const mp_limb_t a = k >= ulow ? up[k - ulow] : 0;
            const mp_limb_t b = k >= vlow && k < vlow + vsize ? vp[k - vlow] : 0;
            const mp_limb_t s = a + b;
            const mp_limb_t t = s + carry;
            carry = static_cast<mp_limb_t>(s < a) + static_cast<mp_limb_t>(t < s);
            sum[k] = t;
        }
        if (carry != 0) {
            sum[size++] = 1;
            ++exp;
        }
    }
    for (mp_size_t k = 0; k < size; ++k) r->_mp_d[k] = sum[k];
    r->_mp_size = static_cast<int>(negative ? -size : size);
    r->_mp_exp = exp;
}

// Limb k of a number whose limbs p[0 .. n-1] sit at positions low ..
// low + n - 1 of the result, 0 elsewhere. Always reads a valid limb, so that
// the choice compiles to a select instead of a branch.
inline mp_limb_t limb_at(const mp_limb_t *p, mp_size_t n, mp_size_t low, mp_size_t k)
{
    const mp_size_t i = k - low;
    const bool inside = i >= 0 && i < n;
    return p[inside ? i : 0] & (inside ? ~mp_limb_t{0} : 0);
}

// |u| - |v| for nonzero u and v with u's exponent the larger, or false when
// the operands are not of the plain shape (see the top of the file).
bool subtract_plain(mpf_ptr r, mpf_srcptr u, mpf_srcptr v, bool negative)
{
    constexpr mp_size_t PREC = 6;  // r->_mp_prec + 1 for a 256-bit r
    mp_size_t usize = std::abs(u->_mp_size);
    mp_size_t vsize = std::abs(v->_mp_size);
    const mp_limb_t *up = u->_mp_d;
    const mp_limb_t *vp = v->_mp_d;
    const mp_size_t ediff = u->_mp_exp - v->_mp_exp;
    if (ediff == 0) {
        const mp_limb_t utop = up[usize - 1];
        const mp_limb_t vtop = vp[vsize - 1];
        if (utop == vtop) return false;
        if (utop < vtop) {
            std::swap(up, vp);
            std::swap(usize, vsize);
            negative = !negative;
        }
        if (up[usize - 1] == vp[vsize - 1] + 1) return false;
    } else if (ediff == 1) {
        if (up[usize - 1] == 1 && vp[vsize - 1] == ~mp_limb_t{0} && (usize < 2 || up[usize - 2] == 0))
            return false;
    } else {
        return false;
    }
    if (usize > PREC) {
        up += usize - PREC;
        usize = PREC;
    }
    if (vsize + ediff > PREC) {
        vp += vsize + ediff - PREC;
        vsize = PREC - ediff;
    }
    mp_limb_t diff[PREC];
    mp_size_t size = PREC;
    if (usize == PREC && vsize == PREC - ediff && up[0] != 0 && vp[0] != 0) {
        // The common shape: both fill the window, v's limbs at positions 0 ..
        // 5 - ediff, and nothing to drop at the low end.
        const mp_limb_t v5 = vp[PREC - 1 - ediff] & (ediff == 0 ? ~mp_limb_t{0} : 0);
        unsigned long long borrow = 0;
        for (mp_size_t k = 0; k < PREC; ++k) {
            const mp_limb_t b = k == PREC - 1 ? v5 : vp[k];
            unsigned long long t;
            // Both subtractions always run: at most one of them borrows.
            const bool borrow_b = __builtin_usubll_overflow(up[k], b, &t);
            const bool borrow_in = __builtin_usubll_overflow(t, borrow, &t);
            borrow = borrow_b | borrow_in;
            diff[k] = t;
        }
    } else {
        // Both top limbs lie in the kept positions, so neither runs out here.
        while (vp[0] == 0) {
            ++vp;
            --vsize;
        }
        while (up[0] == 0) {
            ++up;
            --usize;
        }
        size = usize > vsize + ediff ? usize : vsize + ediff;
        const mp_size_t ulow = size - usize;
        const mp_size_t vlow = size - ediff - vsize;
        // All PREC positions, those above size being zero, so that the loop
        // has a fixed length and unrolls.
        mp_limb_t borrow = 0;
        for (mp_size_t k = 0; k < PREC; ++k) {
            const mp_limb_t a = limb_at(up, usize, ulow, k);
            const mp_limb_t b = limb_at(vp, vsize, vlow, k);
            const mp_limb_t d = a - b;
            diff[k] = d - borrow;
            borrow = static_cast<mp_limb_t>(a < b) | static_cast<mp_limb_t>(d < borrow);
        }
    }
    // u > v, so the difference is positive; its top limbs may be zero.
    mp_exp_t exp = u->_mp_exp;
    while (diff[size - 1] == 0) {
        --size;
        --exp;
    }
    // r has room for PREC limbs; those above size are not part of it.
    for (mp_size_t k = 0; k < PREC; ++k) r->_mp_d[k] = diff[k];
    r->_mp_size = static_cast<int>(negative ? -size : size);
    r->_mp_exp = exp;
    return true;
}

}  // namespace

void mpf_add_fast(mpf_ptr r, mpf_srcptr u, mpf_srcptr v)
{
    if (!g_fast_paths_in_use) {
        mpf_add(r, u, v);
        return;
    }
    // The step's shape first: a 256-bit result and a larger operand of at
    // least its 5 limbs of precision, so that the sum has exactly those 5
    // limb positions (6 with a carry). Written straight, every limb stays in
    // a register.
    if (r->_mp_prec == 5 && u->_mp_size != 0 && v->_mp_size != 0 && (u->_mp_size ^ v->_mp_size) >= 0) {
        if (u->_mp_exp < v->_mp_exp) std::swap(u, v);
        const mp_size_t usize = std::abs(u->_mp_size);
        const mp_size_t ediff = u->_mp_exp - v->_mp_exp;
        if (usize >= 5 && ediff < 5) {
            const mp_limb_t *up = u->_mp_d + (usize - 5);
            mp_size_t vsize = std::abs(v->_mp_size);
            const mp_limb_t *vp = v->_mp_d;
            if (vsize + ediff > 5) {
                vp += vsize + ediff - 5;
                vsize = 5 - ediff;
            }
            // v's limbs at positions vlow .. vlow + vsize - 1 of u's five.
            const mp_size_t vlow = 5 - ediff - vsize;
            mp_limb_t b[5];
            if (vlow == 0 && vsize == 5 - ediff && ediff <= 1) {
                // The common shape: v fills the window below its exponent.
                for (mp_size_t k = 0; k < 4; ++k) b[k] = vp[k];
                b[4] = vp[4 - ediff] & (ediff == 0 ? ~mp_limb_t{0} : 0);
            } else {
                for (mp_size_t k = 0; k < 5; ++k) b[k] = limb_at(vp, vsize, vlow, k);
            }
            unsigned long long c = 0;
            mp_limb_t *d = r->_mp_d;
            mp_limb_t sum[5];
            for (mp_size_t k = 0; k < 5; ++k) {
                unsigned long long t;
                // Both additions always run: at most one of them carries.
                const bool carry_b = __builtin_uaddll_overflow(up[k], b[k], &t);
                const bool carry_in = __builtin_uaddll_overflow(t, c, &t);
                c = carry_b | carry_in;
                sum[k] = t;
            }
            for (mp_size_t k = 0; k < 5; ++k) d[k] = sum[k];
            d[5] = 1;  // part of r only with a carry
            const mp_size_t size = 5 + static_cast<mp_size_t>(c);
            r->_mp_size = static_cast<int>(u->_mp_size < 0 ? -size : size);
            r->_mp_exp = u->_mp_exp + static_cast<mp_exp_t>(c);
            return;
        }
    }
    // Opposite signs: the difference of the magnitudes, with the sign of the
    // operand that has the larger exponent (or the larger top limb).
    if (r->_mp_prec == 5 && u->_mp_size != 0 && v->_mp_size != 0 && (u->_mp_size ^ v->_mp_size) < 0) {
        if (u->_mp_exp < v->_mp_exp) std::swap(u, v);
        if (subtract_plain(r, u, v, u->_mp_size < 0)) return;
    }
    add_general(r, u, v);
}
