// fast_add: what mpf_add leaves, limb for limb, without its general
// machinery. PREC below is r->_mp_prec, 5 limbs for the step's 256 bits.
//
// Same signs. mpf_add keeps the top PREC limbs of the operand with the
// larger exponent, u, and of v only the limbs within those positions; it adds
// what it kept exactly, and a carry out of the top limb makes the result one
// limb longer. With ediff = 2:
//
//        u:      u4 u3 u2 u1 u0 | u's lower limbs dropped
//        v:            v2 v1 v0 | v's lower limbs dropped
//        r:   1  s4 s3 s2 s1 s0      (the 1 only with a carry; exponent + 1)
//
// Opposite signs. mpf_add subtracts (mpf_sub), keeping one limb more: PREC + 1
// limbs of u and v's limbs within them. It drops the zero limbs at the low end
// of what it kept, subtracts exactly and drops the zero limbs at the top of
// the difference. That is all it does unless the operands nearly cancel,
// where it first skips the leading limbs that cancel and keeps its window
// from there on. Those three shapes, and every shape not drawn here, go to
// mpf_add itself:
//
//     same exponent,        same exponent,        exponents one apart,
//     equal top limbs       u's top is v's + 1    u's top limbs 1, 0
//     u:  x ...             u:  x+1 ...           u:  00000001 00000000 ...
//     v:  x ...             v:  x   ...           v:           ffffffff ...
#include "engine_internal.h"

#include <cstdlib>
#include <utility>

namespace {

// The step's precision; wider destinations go to mpf_add.
constexpr mp_size_t PREC = PRECISION_LIMBS;
// The limbs mpf_sub keeps of a PREC-limb destination.
constexpr mp_size_t SUB_PREC = PREC + 1;

// Every shape: the kept limbs of both summed position by position.
[[gnu::noinline]] void add_general(mpf_ptr r, mpf_srcptr u, mpf_srcptr v)
{
    const mp_size_t prec = r->_mp_prec;
    if (u->_mp_size == 0 || v->_mp_size == 0 || (u->_mp_size ^ v->_mp_size) < 0 || prec > PREC) {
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

    mp_limb_t sum[PREC + 1];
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

// |u| - |v| for nonzero u and v with u's exponent the larger, into a
// destination of PREC limbs, or false when the operands are not of the plain
// shape (see the top of the file).
bool subtract_plain(mpf_ptr r, mpf_srcptr u, mpf_srcptr v, bool negative)
{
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
    if (usize > SUB_PREC) {
        up += usize - SUB_PREC;
        usize = SUB_PREC;
    }
    if (vsize + ediff > SUB_PREC) {
        vp += vsize + ediff - SUB_PREC;
        vsize = SUB_PREC - ediff;
    }
    mp_limb_t diff[SUB_PREC];
    mp_size_t size = SUB_PREC;
    if (usize == SUB_PREC && vsize == SUB_PREC - ediff && up[0] != 0 && vp[0] != 0) {
        // The common shape: both fill the window and there is nothing to
        // drop at the low end. v's top limb is in the window only when the
        // exponents are equal:
        //
        //     u:  u5 u4 u3 u2 u1 u0
        //     v:  v5 v4 v3 v2 v1 v0      (ediff 0)
        //     v:     v4 v3 v2 v1 v0      (ediff 1: nothing below u5)
        const mp_limb_t v_top = vp[SUB_PREC - 1 - ediff] & (ediff == 0 ? ~mp_limb_t{0} : 0);
        unsigned long long borrow = 0;
        for (mp_size_t k = 0; k < SUB_PREC; ++k) {
            const mp_limb_t b = k == SUB_PREC - 1 ? v_top : vp[k];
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
        // All SUB_PREC positions, those above size being zero, so that the loop
        // has a fixed length and unrolls.
        mp_limb_t borrow = 0;
        for (mp_size_t k = 0; k < SUB_PREC; ++k) {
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
    // r has room for SUB_PREC limbs (PREC + 1); those above size are not
    // part of it.
    for (mp_size_t k = 0; k < SUB_PREC; ++k) r->_mp_d[k] = diff[k];
    r->_mp_size = static_cast<int>(negative ? -size : size);
    r->_mp_exp = exp;
    return true;
}

}  // namespace

void fast_add(mpf_ptr r, mpf_srcptr u, mpf_srcptr v)
{
    if (!g_fast_paths_in_use) {
        mpf_add(r, u, v);
        return;
    }
    // The step's shape first: a 256-bit result and a larger operand of at
    // least its PREC limbs, so that the sum has exactly those PREC limb
    // positions (one more with a carry). Written straight, every limb stays
    // in a register.
    if (r->_mp_prec == PREC && u->_mp_size != 0 && v->_mp_size != 0 &&
        (u->_mp_size ^ v->_mp_size) >= 0) {
        if (u->_mp_exp < v->_mp_exp) std::swap(u, v);
        const mp_size_t usize = std::abs(u->_mp_size);
        const mp_size_t ediff = u->_mp_exp - v->_mp_exp;
        if (usize >= PREC && ediff < PREC) {
            const mp_limb_t *up = u->_mp_d + (usize - PREC);
            mp_size_t vsize = std::abs(v->_mp_size);
            const mp_limb_t *vp = v->_mp_d;
            if (vsize + ediff > PREC) {
                vp += vsize + ediff - PREC;
                vsize = PREC - ediff;
            }
            // v's limbs at positions vlow .. vlow + vsize - 1 of u's PREC.
            const mp_size_t vlow = PREC - ediff - vsize;
            mp_limb_t b[PREC];
            if (vlow == 0 && vsize == PREC - ediff && ediff <= 1) {
                // The common shape: v fills the window below its exponent.
                //
                //     u:  u4 u3 u2 u1 u0
                //     v:  v4 v3 v2 v1 v0      (ediff 0)
                //     v:     v3 v2 v1 v0      (ediff 1: nothing below u4)
                for (mp_size_t k = 0; k < PREC - 1; ++k) b[k] = vp[k];
                b[PREC - 1] = vp[PREC - 1 - ediff] & (ediff == 0 ? ~mp_limb_t{0} : 0);
            } else {
                for (mp_size_t k = 0; k < PREC; ++k) b[k] = limb_at(vp, vsize, vlow, k);
            }
            unsigned long long c = 0;
            mp_limb_t *d = r->_mp_d;
            mp_limb_t sum[PREC];
            for (mp_size_t k = 0; k < PREC; ++k) {
                unsigned long long t;
                // Both additions always run: at most one of them carries.
                const bool carry_b = __builtin_uaddll_overflow(up[k], b[k], &t);
                const bool carry_in = __builtin_uaddll_overflow(t, c, &t);
                c = carry_b | carry_in;
                sum[k] = t;
            }
            for (mp_size_t k = 0; k < PREC; ++k) d[k] = sum[k];
            d[PREC] = 1;  // part of r only with a carry
            const mp_size_t size = PREC + static_cast<mp_size_t>(c);
            r->_mp_size = static_cast<int>(u->_mp_size < 0 ? -size : size);
            r->_mp_exp = u->_mp_exp + static_cast<mp_exp_t>(c);
            return;
        }
    }
    // Opposite signs: the difference of the magnitudes, with the sign of the
    // operand that has the larger exponent (or the larger top limb).
    if (r->_mp_prec == PREC && u->_mp_size != 0 && v->_mp_size != 0 &&
        (u->_mp_size ^ v->_mp_size) < 0) {
        if (u->_mp_exp < v->_mp_exp) std::swap(u, v);
        if (subtract_plain(r, u, v, u->_mp_size < 0)) return;
    }
    add_general(r, u, v);
}
